// A slow disk for the benchmark, preloaded with LD_PRELOAD: every fsync, fdatasync and
// sync_file_range first sleeps TAVLO_SYNC_DELAY_MS milliseconds (default 20), then syncs.
// SD cards, USB sticks and eMMC take 5 to 100 ms per sync; this machine's disk takes a
// fraction of one, so the delay is what the figures see. Sleeps of different threads
// overlap, where syncs of different files on a real card mostly queue: the model is kind
// to designs that sync from several threads at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static struct timespec delay;
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_sync_file_range)(int, off64_t, off64_t, unsigned int);

// Before the program's own code runs, so no thread ever sees these half set.
__attribute__((constructor)) static void set_up(void) {
  const char *text = getenv("TAVLO_SYNC_DELAY_MS");
  long ms = text ? atol(text) : 20;
  if (ms < 0) ms = 0;
  delay.tv_sec = ms / 1000;
  delay.tv_nsec = (ms % 1000) * 1000000L;
  real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  real_sync_file_range = (int (*)(int, off64_t, off64_t, unsigned int))dlsym(RTLD_NEXT, "sync_file_range");
}

static void wait_for_disk(void) {
  struct timespec left = delay;
  const int saved = errno;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

int fsync(int fd) {
  wait_for_disk();
  return real_fsync(fd);
}

int fdatasync(int fd) {
  wait_for_disk();
  return real_fdatasync(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  wait_for_disk();
  return real_sync_file_range(fd, offset, nbytes, flags);
}
