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

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecondAndStartsOverAfterSuccess) {
  const std::vector<std::chrono::milliseconds> expected = {5ms,   10ms,  20ms,  40ms, 80ms, 160ms,
                                                           320ms, 640ms, 1000ms, 1000ms, 1000ms};
  AcceptBackoff backoff;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(backoff.next(), expected[i]) << "failure " << i;
    backoff.reset();
  }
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatPause(c.pause), c.text);
  }
  EXPECT_EQ(acceptRetryLine("Too many open files", 40ms), "http: Accept error: Too many open files; retrying in 40ms");
}

}  // namespace
