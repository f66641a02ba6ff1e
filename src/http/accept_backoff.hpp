#pragma once
// What the accept loop does when accepting a connection fails: which failures pass,
// and how long to pause before trying again.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavlo::http {

// True for failures that say nothing about the listener itself: an interrupted call,
// a full table of open files (the process's or the system's), a connection reset or
// aborted before it was taken, a resource temporarily unavailable, a time-out.
bool isTransientAcceptError(std::error_code ec);

// The pause after consecutive transient failures: 5 ms, doubling, at most 1 s.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kMost{1000};

  // The pause before accepting again, or nothing when `failure` is not transient and
  // accepting should end.
  std::optional<std::chrono::milliseconds> afterFailure(std::error_code failure);
  // After a successful accept the next failure pauses kFirst again.
  void reset() { pause_ = std::chrono::milliseconds::zero(); }

 private:
  std::chrono::milliseconds pause_{0};
};

// A pause as the log shows it: "5ms", "640ms", "1s", "1.5s".
std::string formatPause(std::chrono::milliseconds pause);

// The log line for a failed accept that will be retried.
std::string acceptRetryLine(std::string_view errorText, std::chrono::milliseconds pause);

}  // namespace tavlo::http
