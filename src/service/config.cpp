/*
 * Reads the service's settings from the environment, afresh on each call, with nothing cached.
 * Path and address fall back to defaults, while the site rules are parsed and can fail.
 */
#include "service/config.hpp"

#include <cstdlib>

#include "net/address.hpp"
#include "text/utf8.hpp"

namespace tavlo::service {
namespace {

std::string_view trimmedVariable(const char* name) {
  const char* raw = std::getenv(name);
  // An unset variable gives null, which becomes the same empty view as a blank one, so callers
  // treat both alike.
  return raw ? text::trimSpace(raw) : std::string_view{};
}

std::string fromEnvironment(const char* name, const char* fallback) {
  const std::string_view value = trimmedVariable(name);
  return value.empty() ? std::string(fallback) : std::string(value);
}

}  // namespace

std::string dbPath() { return fromEnvironment("TAVLO_DB", kDefaultDbPath); }

std::string listenAddr() { return fromEnvironment("TAVLO_ADDR", kDefaultListenAddr); }

std::expected<net::SiteRules, std::string> siteRules() {
  net::SiteRules rules;
  auto hosts = net::parseAllowedHosts(trimmedVariable("TAVLO_ALLOWED_HOSTS"));
  if (!hosts) return std::unexpected("TAVLO_ALLOWED_HOSTS: " + hosts.error());
  auto origins = net::parseAllowedOrigins(trimmedVariable("TAVLO_ALLOWED_ORIGINS"));
  if (!origins) return std::unexpected("TAVLO_ALLOWED_ORIGINS: " + origins.error());
  rules.hosts = std::move(*hosts);
  rules.origins = std::move(*origins);
  // A listen address given by name (nas.example.com:8080) is the name the probe asks.
  if (const auto parts = net::splitHostPort(listenAddr()); parts && !parts->host.empty()) {
    // Stored in canonical form like the parsed entries. The default ":8080" has no host and adds
    // nothing; an address that does not split is passed over without an error here.
    rules.hosts.push_back(net::canonicalHostName(parts->host));
  }
  return rules;
}

}  // namespace tavlo::service
