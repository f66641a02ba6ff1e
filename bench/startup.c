// Start-up timing.
//
//   startup listen PORT
//     the floor: a program that listens on 127.0.0.1:PORT and waits to be killed
//   startup accept PORT RUNS COMMAND [ARG...]
//     RUNS times: start COMMAND, try to connect to 127.0.0.1:PORT every 100 us until a
//     connection is accepted, then kill it (SIGKILL) and wait for it. Prints the time
//     from spawning to the accepted connection: median_ms=M min_ms=L max_ms=H
//   startup exit RUNS COMMAND [ARG...]
//     RUNS times: start COMMAND and wait for it to exit. Prints median_ms=M min_ms=L
//     max_ms=H status=S, S being the exit status every run had, or "mixed".
//
// COMMAND gets this program's environment; its output goes to /dev/null.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static struct sockaddr_in loopback(const char* port) {
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(port))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static void print_times(double* ms, int runs) {
  qsort(ms, (size_t)runs, sizeof ms[0], compare);
  const double median = runs % 2 ? ms[runs / 2] : (ms[runs / 2 - 1] + ms[runs / 2]) / 2;
  printf("median_ms=%.3f min_ms=%.3f max_ms=%.3f", median, ms[0], ms[runs - 1]);
}

static pid_t spawn(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fprintf(stderr, "startup: cannot start %s: %s\n", argv[0], strerror(rc));
    exit(1);
  }
  return pid;
}

static int listen_forever(const char* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address = loopback(port);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 128) != 0) {
    perror("startup listen");
    return 1;
  }
  for (;;) pause();
}

static int time_accept(const char* port, int runs, char** command) {
  double* ms = calloc((size_t)runs, sizeof *ms);
  const struct sockaddr_in address = loopback(port);
  const struct timespec interval = {0, 100 * 1000};
  for (int run = 0; run < runs; ++run) {
    const double start = now_ms();
    const pid_t pid = spawn(command);
    for (;;) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const int rc = connect(fd, (const struct sockaddr*)&address, sizeof address);
      close(fd);
      if (rc == 0) break;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        fprintf(stderr, "startup: %s exited before accepting a connection\n", command[0]);
        return 1;
      }
      if (now_ms() - start > 5000) {
        fprintf(stderr, "startup: %s accepted nothing in 5 s\n", command[0]);
        kill(pid, SIGKILL);
        return 1;
      }
      nanosleep(&interval, NULL);
    }
    ms[run] = now_ms() - start;
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  print_times(ms, runs);
  printf("\n");
  free(ms);
  return 0;
}

static int time_exit(int runs, char** command) {
  double* ms = calloc((size_t)runs, sizeof *ms);
  int first_status = -1;
  int mixed = 0;
  for (int run = 0; run < runs; ++run) {
    const double start = now_ms();
    const pid_t pid = spawn(command);
    int status;
    if (waitpid(pid, &status, 0) != pid) {
      perror("waitpid");
      return 1;
    }
    ms[run] = now_ms() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (first_status < 0) first_status = code;
    if (code != first_status) mixed = 1;
  }
  print_times(ms, runs);
  if (mixed) {
    printf(" status=mixed\n");
  } else {
    printf(" status=%d\n", first_status);
  }
  free(ms);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "listen") == 0) return listen_forever(argv[2]);
  if (argc >= 5 && strcmp(argv[1], "accept") == 0 && atoi(argv[3]) > 0) {
    return time_accept(argv[2], atoi(argv[3]), argv + 4);
  }
  if (argc >= 4 && strcmp(argv[1], "exit") == 0 && atoi(argv[2]) > 0) {
    return time_exit(atoi(argv[2]), argv + 3);
  }
  fprintf(stderr,
          "usage: startup listen PORT | startup accept PORT RUNS COMMAND [ARG...] | "
          "startup exit RUNS COMMAND [ARG...]\n");
  return 2;
}
