/*
 * Checks how long an accept loop waits after a failed accept, which failures it may retry, and the
 * text it logs. One AcceptBackoff carries the current pause from call to call: afterFailure()
 * returns the next pause for a transient error and nullopt for others, and reset() marks a
 * success. The order of steps within a test therefore matters.
 */
#include "http/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavlo::http::AcceptBackoff;
using tavlo::http::acceptRetryLine;
using tavlo::http::formatPause;
using tavlo::http::isTransientAcceptError;

// Builds a code in the system category, the one used for errors of the operating system.
std::error_code sys(int errnoValue) { return {errnoValue, std::system_category()}; }

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecondAndStartsOverAfterSuccess) {
  // One accept outcome after another: a failure, or a success (empty code), and the
  // pause the loop takes after it (0: none, because it accepted).
  struct Step {
    std::error_code outcome;
    std::chrono::milliseconds pause;
  };
  // The pause grows with the number of failures in a row, whichever transient error each one is:
  // 5, 10, 20 and so on to 640. Doubling again would give 1280, so the limit of 1000 applies and
  // then holds until a success.
  const std::vector<Step> steps = {
      {sys(EMFILE), 5ms},       {sys(EMFILE), 10ms},      {sys(ECONNABORTED), 20ms}, {sys(ENFILE), 40ms},
      {sys(EINTR), 80ms},       {sys(EAGAIN), 160ms},     {sys(ETIMEDOUT), 320ms},   {sys(ECONNRESET), 640ms},
      {sys(EMFILE), 1000ms},    {sys(EMFILE), 1000ms},    {{}, 0ms},                 {sys(EMFILE), 5ms},
      {sys(EWOULDBLOCK), 10ms}, {{}, 0ms},                {{}, 0ms},                 {sys(ENFILE), 5ms},
  };
  AcceptBackoff backoff;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // An empty code converts to false. The 0ms of such a row is for the reader and is not
    // compared.
    if (!steps[i].outcome) {
      backoff.reset();
      continue;
    }
    auto pause = backoff.afterFailure(steps[i].outcome);
    ASSERT_TRUE(pause.has_value());
    EXPECT_EQ(*pause, steps[i].pause);
  }
}

// EBADF and EINVAL give no pause and leave the sequence alone: the EMFILE after them gets 10ms,
// the direct successor of the first 5ms, not 20ms or 40ms.
TEST(AcceptBackoff, OtherFailuresEndAcceptingWithoutChangingThePause) {
  AcceptBackoff backoff;
  ASSERT_EQ(backoff.afterFailure(sys(EMFILE)), 5ms);
  EXPECT_EQ(backoff.afterFailure(sys(EBADF)), std::nullopt);
  EXPECT_EQ(backoff.afterFailure(sys(EINVAL)), std::nullopt);
  EXPECT_EQ(backoff.afterFailure(sys(EMFILE)), 10ms);
}

TEST(AcceptBackoff, ClassifiesFailuresWhateverTheirErrorLibrary) {
  struct Case {
    int errnoValue;
    bool transient;
  } cases[] = {
      {EINTR, true},         {EMFILE, true},     {ENFILE, true},     {ECONNABORTED, true},
      {ECONNRESET, true},    {EAGAIN, true},     {EWOULDBLOCK, true}, {ETIMEDOUT, true},
      {EBADF, false},        {EINVAL, false},    {ENOTSOCK, false},  {EOPNOTSUPP, false},
      {ENOBUFS, false},      {EPERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::error_code(c.errnoValue, std::system_category()).message());
    EXPECT_EQ(isTransientAcceptError(std::error_code(c.errnoValue, std::system_category())), c.transient);
    EXPECT_EQ(isTransientAcceptError(std::error_code(c.errnoValue, std::generic_category())), c.transient);
    // What the network library reports, converted as the accept loop converts it.
    const std::error_code converted = boost::system::error_code(c.errnoValue, boost::system::system_category());
    EXPECT_EQ(isTransientAcceptError(converted), c.transient);
  }
  // No error is not a transient error either.
  EXPECT_FALSE(isTransientAcceptError(std::error_code()));
}

TEST(AcceptBackoff, FormatsPausesAndTheLogLine) {
  struct Case {
    std::chrono::milliseconds pause;
    const char* text;
  } cases[] = {
      {5ms, "5ms"}, {10ms, "10ms"}, {640ms, "640ms"}, {999ms, "999ms"},
      {1000ms, "1s"}, {1500ms, "1.5s"}, {1005ms, "1.005s"}, {2000ms, "2s"},
  };
  // Below 1000ms the pause is written in whole milliseconds. From there it is in seconds without
  // trailing zeros, yet inner zeros must stay: 1500ms is 1.5s, 1005ms is 1.005s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatPause(c.pause), c.text);
  }
  EXPECT_EQ(acceptRetryLine("Too many open files", 40ms), "http: Accept error: Too many open files; retrying in 40ms");
}

}  // namespace
