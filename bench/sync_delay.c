// A slow disk for the benchmark, preloaded with LD_PRELOAD: every fsync, fdatasync and
// sync_file_range first sleeps TAVLO_SYNC_DELAY_MS milliseconds (default 20), then syncs.
// SD cards, USB sticks and eMMC take 5 to 100 ms per sync; this machine's disk takes a
// fraction of one, so the delay is what the figures see. Sleeps of different threads
// overlap, as syncs of different files on a real card mostly queue instead: the model is
// kind to designs that sync from several threads at once.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long delay_ms(void) {
  static long ms = -1;
  if (ms < 0) {
    const char *text = getenv("TAVLO_SYNC_DELAY_MS");
    ms = text ? atol(text) : 20;
    if (ms < 0) ms = 0;
  }
  return ms;
}

static void wait_for_disk(void) {
  struct timespec left = {delay_ms() / 1000, (delay_ms() % 1000) * 1000000L};
  const int saved = errno;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved;
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  wait_for_disk();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  wait_for_disk();
  return real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
  static int (*real)(int, off64_t, off64_t, unsigned int);
  if (!real) real = (int (*)(int, off64_t, off64_t, unsigned int))dlsym(RTLD_NEXT, "sync_file_range");
  wait_for_disk();
  return real(fd, offset, nbytes, flags);
}
