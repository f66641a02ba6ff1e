// Samples the private memory of the service under load, every INTERVAL_MS, until
// SIGTERM or SIGINT; then writes the peaks to OUT_FILE.
//
//   rss_sampler PID_FILE OUT_FILE INTERVAL_MS
//
// PID_FILE names the process to watch, as "PID LABEL" (the bench rewrites it whenever it
// starts a service; LABEL says which workload was running); a missing or empty file, or a
// process that is gone, skips the sample. OUT_FILE gets one line:
//   samples=N peak_rss_anon_kb=A peak_label=L peak_vm_rss_kb=R
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stop;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

// Reads RssAnon and VmRSS (kB) of pid; returns 0 when the process is gone.
static int sample(long pid, long* anon, long* rss) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/status", pid);
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[256];
  int found = 0;
  while (fgets(line, sizeof line, f) != NULL) {
    if (sscanf(line, "RssAnon: %ld", anon) == 1) ++found;
    if (sscanf(line, "VmRSS: %ld", rss) == 1) ++found;
  }
  fclose(f);
  return found == 2;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: rss_sampler PID_FILE OUT_FILE INTERVAL_MS\n");
    return 2;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  const long interval_ms = atol(argv[3]);
  const struct timespec interval = {interval_ms / 1000, (interval_ms % 1000) * 1000000L};
  long samples = 0;
  long peak_anon = 0;
  long peak_rss = 0;
  char peak_label[64] = "-";
  while (!stop) {
    FILE* f = fopen(argv[1], "r");
    if (f != NULL) {
      long pid = 0;
      char label[64] = "-";
      const int got = fscanf(f, "%ld %63s", &pid, label);
      fclose(f);
      long anon = 0;
      long rss = 0;
      if (got >= 1 && pid > 0 && sample(pid, &anon, &rss)) {
        ++samples;
        if (anon > peak_anon) {
          peak_anon = anon;
          snprintf(peak_label, sizeof peak_label, "%s", label);
        }
        if (rss > peak_rss) peak_rss = rss;
      }
    }
    nanosleep(&interval, NULL);
  }
  FILE* out = fopen(argv[2], "w");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  fprintf(out, "samples=%ld peak_rss_anon_kb=%ld peak_label=%s peak_vm_rss_kb=%ld\n", samples, peak_anon, peak_label,
           peak_rss);
  fclose(out);
  return 0;
}
