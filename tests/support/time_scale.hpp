#pragma once
// Time limits on how quickly the code under test must do something, stretched for a
// slower machine. Under user-mode emulation (make check-arch) programs run several times
// slower than natively, so such limits are multiplied by TAVLO_TEST_TIME_SCALE, a whole
// number (1 when unset), which the emulated test runs set. Limits on how long something
// must at least take (a time-out that must not fire early) hold on any machine and are
// not scaled.
#include <chrono>

namespace tavlo::testing {

// TAVLO_TEST_TIME_SCALE; throws on a value that is not a whole number from 1 to 100.
int timeScale();

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(limit) * timeScale();
}

}  // namespace tavlo::testing
