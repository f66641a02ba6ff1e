#pragma once

namespace tavlo::testing {

// A loopback TCP port that was free a moment ago (bound to port 0, then released).
int freeLoopbackPort();

}  // namespace tavlo::testing
