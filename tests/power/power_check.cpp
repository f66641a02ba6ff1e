// The long power-cut run (make power-check): power_check [--cycles N] [--seed S] [--binary PATH]
// Defects are reported on standard error as they are found; the last line on standard
// output is "N cycles, M answered writes checked, K lost". Exit status 0 only when every
// cycle ran and nothing was found; 1 otherwise, also when FUSE cannot be mounted here.
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "power_run.hpp"

int main(int argc, char* argv[]) {
  tavlo::testing::PowerRunOptions options;
  options.cycles = 300;
  options.seed = std::random_device{}();
  options.log = &std::cerr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--cycles") {
      options.cycles = std::atoi(value);
    } else if (name == "--seed") {
      options.seed = std::strtoull(value, nullptr, 10);
    } else if (name == "--binary") {
      options.binary = value;
    } else {
      std::cerr << "usage: " << argv[0] << " [--cycles N] [--seed S] [--binary PATH]\n";
      return 2;
    }
  }
  if (argc % 2 == 0 || options.cycles < 1) {
    std::cerr << "usage: " << argv[0] << " [--cycles N] [--seed S] [--binary PATH]\n";
    return 2;
  }
  std::cerr << "power-check: " << options.cycles << " cycles, seed " << options.seed << " (--seed "
            << options.seed << " replays it)\n";
  const auto result = tavlo::testing::runPowerCuts(options);
  if (!result.skipped.empty()) {
    std::cout << "power-check cannot run: " << result.skipped << "\n";
    return 1;
  }
  std::cout << tavlo::testing::summary(result) << std::endl;
  return result.defects.empty() && result.cycles == options.cycles ? 0 : 1;
}
