// Sequential GETs on one kept-alive connection, and the heap allocations the server
// made for them, read from the counter file of alloc_count.so preloaded into it.
//
//   seqget PORT PATH REQUESTS COUNTER_FILE [HOST ORIGIN]
//
// The requests name the host 127.0.0.1:PORT, or HOST with ORIGIN and
// "Sec-Fetch-Site: same-origin" as a browser sends them (values past std::string's
// small buffer show whether keeping them allocates).
//
// 100 requests warm the connection up; then the counters are read, REQUESTS more are
// made one after another, and the counters are read again. Before each reading the
// server is given 50 ms to finish with its last answer and wait for the next request,
// so the difference holds exactly REQUESTS request cycles.
//
// Output, one line: requests=N allocations_per_request=A bytes_per_request=B frees_per_request=F
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(1);
}

static char buffer[1 << 20];

// One request and its whole answer; fails on anything but a 200 with a Content-Length.
static void get(int fd, const char* request, size_t length) {
  if (write(fd, request, length) != (ssize_t)length) die("write");
  size_t have = 0;
  size_t header_end = 0;
  size_t total = 0;
  for (;;) {
    if (have == sizeof buffer) {
      fprintf(stderr, "seqget: answer too large\n");
      exit(1);
    }
    const ssize_t n = read(fd, buffer + have, sizeof buffer - have);
    if (n <= 0) die("read");
    have += (size_t)n;
    if (header_end == 0) {
      buffer[have < sizeof buffer ? have : sizeof buffer - 1] = '\0';
      const char* end = strstr(buffer, "\r\n\r\n");
      if (end == NULL) continue;
      header_end = (size_t)(end - buffer) + 4;
      if (strncmp(buffer, "HTTP/1.1 200", 12) != 0) {
        fprintf(stderr, "seqget: unexpected answer: %.*s\n", (int)header_end, buffer);
        exit(1);
      }
      const char* line = buffer;
      long content_length = -1;
      while (line < end) {
        if (strncasecmp(line, "content-length:", 15) == 0) content_length = strtol(line + 15, NULL, 10);
        const char* next = strstr(line, "\r\n");
        line = next + 2;
      }
      if (content_length < 0) {
        fprintf(stderr, "seqget: answer without Content-Length\n");
        exit(1);
      }
      total = header_end + (size_t)content_length;
    }
    if (have >= total) {
      if (have > total) {
        fprintf(stderr, "seqget: more bytes than one answer\n");
        exit(1);
      }
      return;
    }
  }
}

static void read_counters(const char* path, uint64_t out[3]) {
  const struct timespec settle = {0, 50 * 1000 * 1000};
  nanosleep(&settle, NULL);
  const int fd = open(path, O_RDONLY);
  if (fd < 0) die(path);
  if (pread(fd, out, 3 * sizeof out[0], 0) != (ssize_t)(3 * sizeof out[0])) die("pread");
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    fprintf(stderr, "usage: seqget PORT PATH REQUESTS COUNTER_FILE [HOST ORIGIN]\n");
    return 2;
  }
  const long requests = atol(argv[3]);
  char request[1024];
  const int length =
      argc == 7 ? snprintf(request, sizeof request,
                           "GET %s HTTP/1.1\r\nHost: %s\r\nOrigin: %s\r\nSec-Fetch-Site: same-origin\r\n\r\n", argv[2],
                           argv[5], argv[6])
                : snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n", argv[2], argv[1]);
  if (length < 0 || (size_t)length >= sizeof request) {
    fprintf(stderr, "seqget: request too long\n");
    return 2;
  }

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[1]))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) die("connect");

  for (int i = 0; i < 100; ++i) get(fd, request, (size_t)length);
  uint64_t before[3];
  uint64_t after[3];
  read_counters(argv[4], before);
  for (long i = 0; i < requests; ++i) get(fd, request, (size_t)length);
  read_counters(argv[4], after);
  close(fd);

  const double n = (double)requests;
  printf("requests=%ld allocations_per_request=%.3f bytes_per_request=%.1f frees_per_request=%.3f\n", requests,
         (double)(after[0] - before[0]) / n, (double)(after[2] - before[2]) / n, (double)(after[1] - before[1]) / n);
  return 0;
}
