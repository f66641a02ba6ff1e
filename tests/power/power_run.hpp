#pragma once
// The power-cut run: the service binary on powerfs, writers, the power cut at a random
// moment, and after each cut a check of what survived. Used by the short run of the
// tests and by `make power-check` (power_check.cpp).
//
// Each cycle mounts powerfs over the same backing folder, checks the file that the last
// cut left (SQLite's integrity check, foreign keys, whole groups), starts the service on
// it, checks its answer against every write answered with success so far (each key holds
// the value of the last answered write to it, or of the one write still in flight; the
// import is all there or not at all; a deleted group took its assignments), then writes
// from several clients until the power goes. The service is stopped at once (SIGSTOP)
// so that nothing is answered after the cut, then killed.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace tavlo::testing {

struct PowerRunOptions {
  int cycles = 20;
  std::uint64_t seed = 0;
  // Every other cut tears the unsynced writes instead of dropping them all.
  bool torn = true;
  // The service to run; the build's own when empty.
  std::string binary;
  // Where each defect is reported as it is found, when set.
  std::ostream* log = nullptr;
};

struct PowerRunResult {
  int cycles = 0;     // cuts made and checked
  long answered = 0;  // writes answered with success, each checked after the next cut
  long lost = 0;      // answered writes missing or changed after a cut
  // Everything found, lost writes included: half-done changes, a damaged file, writes
  // refused without a fault, a service that would not start.
  std::vector<std::string> defects;
  std::string skipped;  // why nothing ran (FUSE cannot be mounted here)
};

PowerRunResult runPowerCuts(const PowerRunOptions& options);

// The figures as one line: "N cycles, M answered writes checked, K lost".
std::string summary(const PowerRunResult& result);

}  // namespace tavlo::testing
