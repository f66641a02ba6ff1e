// Counts heap allocations of the process it is preloaded into:
//
//   LD_PRELOAD=alloc_count.so TAVLO_ALLOC_COUNT_FILE=/tmp/counts tavlo
//
// Every malloc, calloc, realloc, aligned_alloc, posix_memalign, memalign, valloc and
// pvalloc call (operator new ends in one of them) adds one to `allocations` and its size
// to `bytes`; free of a non-null pointer adds one to `frees`. The counters live in the
// named file, mapped shared, as three little-endian 64-bit integers in that order, so
// another process reads them at any moment (bench/seqget.c does).
//
// The real functions are found with dlsym(RTLD_NEXT), which may itself allocate: while
// it runs, allocations are served from a static buffer that is never given back.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

struct counters {
  uint64_t allocations;
  uint64_t frees;
  uint64_t bytes;
};

static struct counters early;  // until the file is mapped
static struct counters* counters = &early;

static void* (*next_malloc)(size_t);
static void* (*next_calloc)(size_t, size_t);
static void* (*next_realloc)(void*, size_t);
static void (*next_free)(void*);
static void* (*next_memalign)(size_t, size_t);
static int (*next_posix_memalign)(void**, size_t, size_t);
static void* (*next_aligned_alloc)(size_t, size_t);
static void* (*next_valloc)(size_t);
static void* (*next_pvalloc)(size_t);

static _Alignas(64) char boot[64 * 1024];
static size_t boot_used;
static int resolving;

static int from_boot(const void* p) {
  return (const char*)p >= boot && (const char*)p < boot + sizeof boot;
}

static void* boot_alloc(size_t n) {
  const size_t start = (boot_used + 15) & ~(size_t)15;
  if (start + n > sizeof boot) return NULL;
  boot_used = start + n;
  return boot + start;  // zeroed: static storage, never reused
}

static void resolve(void) {
  if (next_free != NULL) return;
  resolving = 1;
  next_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
  next_calloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
  next_realloc = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
  next_memalign = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "memalign");
  next_posix_memalign = (int (*)(void**, size_t, size_t))dlsym(RTLD_NEXT, "posix_memalign");
  next_aligned_alloc = (void* (*)(size_t, size_t))dlsym(RTLD_NEXT, "aligned_alloc");
  next_valloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "valloc");
  next_pvalloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "pvalloc");
  next_free = (void (*)(void*))dlsym(RTLD_NEXT, "free");
  resolving = 0;
}

static void count(size_t n) {
  __atomic_fetch_add(&counters->allocations, 1, __ATOMIC_RELAXED);
  __atomic_fetch_add(&counters->bytes, n, __ATOMIC_RELAXED);
}

__attribute__((constructor)) static void map_counters(void) {
  const char* path = getenv("TAVLO_ALLOC_COUNT_FILE");
  if (path == NULL || *path == '\0') return;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, 4096) == 0) {
    void* shared = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared != MAP_FAILED) {
      memcpy(shared, &early, sizeof early);
      counters = shared;
    }
  }
  close(fd);
}

void* malloc(size_t n) {
  if (next_malloc == NULL) {
    if (resolving) return boot_alloc(n);
    resolve();
  }
  count(n);
  return next_malloc(n);
}

void* calloc(size_t k, size_t n) {
  if (next_calloc == NULL) {
    if (resolving) return n != 0 && k > SIZE_MAX / n ? NULL : boot_alloc(k * n);
    resolve();
  }
  count(k * n);
  return next_calloc(k, n);
}

void* realloc(void* p, size_t n) {
  if (from_boot(p) || (next_realloc == NULL && resolving)) {
    // Leaves (or stays in) the static buffer: copy what can have been written.
    void* q = resolving ? boot_alloc(n) : malloc(n);
    if (q != NULL && p != NULL) {
      const size_t room = (size_t)(boot + sizeof boot - (char*)p);
      memmove(q, p, n < room ? n : room);
    }
    return q;
  }
  if (next_realloc == NULL) resolve();
  count(n);
  return next_realloc(p, n);
}

void free(void* p) {
  if (p == NULL || from_boot(p)) return;
  if (next_free == NULL) resolve();
  __atomic_fetch_add(&counters->frees, 1, __ATOMIC_RELAXED);
  next_free(p);
}

void* memalign(size_t alignment, size_t n) {
  if (next_memalign == NULL) resolve();
  count(n);
  return next_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
  if (next_posix_memalign == NULL) resolve();
  count(n);
  return next_posix_memalign(out, alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
  if (next_aligned_alloc == NULL) resolve();
  count(n);
  return next_aligned_alloc(alignment, n);
}

void* valloc(size_t n) {
  if (next_valloc == NULL) resolve();
  count(n);
  return next_valloc(n);
}

void* pvalloc(size_t n) {
  if (next_pvalloc == NULL) resolve();
  count(n);
  return next_pvalloc(n);
}
