/*
 * Decides whether a failed accept is worth retrying, how long to wait first, and how the log words
 * it. The pause grows across calls until reset() clears it.
 */
#include "http/accept_backoff.hpp"

#include <algorithm>

namespace tavlo::http {

bool isTransientAcceptError(std::error_code ec) {
  for (std::errc transient : {std::errc::interrupted, std::errc::too_many_files_open,
                              std::errc::too_many_files_open_in_system, std::errc::connection_aborted,
                              std::errc::connection_reset, std::errc::resource_unavailable_try_again,
                              std::errc::operation_would_block, std::errc::timed_out}) {
    // The comparison goes through the error's category, so a system errno value matches its
    // portable condition.
    if (ec == transient) return true;
  }
  return false;
}

std::optional<std::chrono::milliseconds> AcceptBackoff::afterFailure(std::error_code failure) {
  if (!isTransientAcceptError(failure)) return std::nullopt;
  // Zero means no failure since the last reset. The pauses run 5, 10, 20 up to 640 ms, then 1280
  // is capped to 1000.
  pause_ = pause_ == std::chrono::milliseconds::zero() ? kFirst : std::min(pause_ * 2, kMost);
  return pause_;
}

std::string formatPause(std::chrono::milliseconds pause) {
  auto ms = pause.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (auto fraction = ms % 1000; fraction != 0) {
    // For 1050 ms the fraction 50 becomes "1050", then "050", then "05", giving "1.05s".
    std::string digits = std::to_string(1000 + fraction).substr(1);  // three digits, leading zeros kept
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "s";
}

std::string acceptRetryLine(std::string_view errorText, std::chrono::milliseconds pause) {
  return "http: Accept error: " + std::string(errorText) + "; retrying in " + formatPause(pause);
}

}  // namespace tavlo::http
