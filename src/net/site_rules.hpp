#pragma once
// What the operator lets web pages reach beyond the built-in rules: the host names and
// origins of TAVLO_ALLOWED_HOSTS and TAVLO_ALLOWED_ORIGINS. The service reads them at
// start; the server's checks against web pages (http/site_guard.hpp) apply them.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::net {

// The names and origins accepted beyond the built-in ones.
struct SiteRules {
  // Canonical host names (net/address.hpp); ".example.com" for that domain and every
  // name under it; "*" for every name.
  std::vector<std::string> hosts;
  // Exact origins such as "https://ui.example.com" or "chrome-extension://<id>", in
  // lower case, that may write.
  std::vector<std::string> origins;
};

// A comma-separated list of host names in the form of SiteRules::hosts (blanks around
// entries and empty entries are ignored), or a text naming the first malformed entry.
std::expected<std::vector<std::string>, std::string> parseAllowedHosts(std::string_view list);
// A comma-separated list of exact origins ("scheme://host" or "scheme://host:port"), or
// a text naming the first malformed entry.
std::expected<std::vector<std::string>, std::string> parseAllowedOrigins(std::string_view list);

}  // namespace tavlo::net
