#pragma once
// The creation-time text of a group, which also sets the listing order:
// "YYYY-MM-DDTHH:MM:SS" in UTC, then "." and the nanoseconds without trailing zeros
// unless they are zero, then "Z".
#include <chrono>
#include <string>

namespace tavlo::store {

using Nanotime = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string formatCreatedAt(Nanotime t);

}  // namespace tavlo::store
