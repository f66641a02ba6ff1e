// The short power-cut run: the service on powerfs, cut again and again, plain and torn;
// after every cut each answered write is there and the file is whole. The seed is
// printed; TAVLO_POWER_SEED replays a run. make power-check is the long run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "power_run.hpp"

namespace tavlo::testing {
namespace {

TEST(PowerCuts, EveryAnsweredWriteSurvivesCutsAndTornWrites) {
  PowerRunOptions options;
  options.cycles = 20;
  const char* given = std::getenv("TAVLO_POWER_SEED");
  options.seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  options.log = &std::cout;
  std::cout << "power-cut seed " << options.seed << " (TAVLO_POWER_SEED=" << options.seed << " replays it)\n";
  RecordProperty("seed", std::to_string(options.seed));

  const PowerRunResult result = runPowerCuts(options);
  if (!result.skipped.empty()) GTEST_SKIP() << result.skipped;
  std::cout << summary(result) << "\n";
  for (const auto& defect : result.defects) ADD_FAILURE() << defect;
  EXPECT_EQ(result.cycles, options.cycles);
  EXPECT_EQ(result.lost, 0);
  // Cuts that find nothing answered would prove nothing.
  EXPECT_GT(result.answered, 10 * options.cycles);
}

}  // namespace
}  // namespace tavlo::testing
