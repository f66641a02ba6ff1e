#pragma once
// Log lines on standard error: "YYYY/MM/DD HH:MM:SS message", local time.
#include <string_view>

namespace tavlo::service {

void logLine(std::string_view message);

}  // namespace tavlo::service
