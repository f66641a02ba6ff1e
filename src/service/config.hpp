#pragma once
// The service's two settings, read from the environment at start.
#include <string>

namespace tavlo::service {

inline constexpr const char* kDefaultDbPath = "/data/tavlo.db";
inline constexpr const char* kDefaultListenAddr = ":8080";

// TAVLO_DB with Unicode white space trimmed; "/data/tavlo.db" when that leaves nothing.
std::string dbPath();
// TAVLO_ADDR with Unicode white space trimmed; ":8080" when that leaves nothing.
std::string listenAddr();

}  // namespace tavlo::service
