#pragma once
// The service's settings, read from the environment at start.
#include <expected>
#include <string>

#include "net/site_rules.hpp"

namespace tavlo::service {

inline constexpr const char* kDefaultDbPath = "/data/tavlo.db";
inline constexpr const char* kDefaultListenAddr = ":8080";

// TAVLO_DB with Unicode white space trimmed; "/data/tavlo.db" when that leaves nothing.
std::string dbPath();
// TAVLO_ADDR with Unicode white space trimmed; ":8080" when that leaves nothing.
std::string listenAddr();
// What web pages may reach beyond the built-in rules: TAVLO_ALLOWED_HOSTS and
// TAVLO_ALLOWED_ORIGINS (comma-separated; unset, empty or blank adds nothing), and the
// host name of TAVLO_ADDR, which the health probe and local clients name. On a malformed
// entry, a text naming the variable and the entry.
std::expected<net::SiteRules, std::string> siteRules();

}  // namespace tavlo::service
