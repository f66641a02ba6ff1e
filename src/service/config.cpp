#include "service/config.hpp"

#include <cstdlib>

#include "text/utf8.hpp"

namespace tavlo::service {
namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* raw = std::getenv(name);
  std::string_view value = raw ? text::trimSpace(raw) : std::string_view{};
  return value.empty() ? std::string(fallback) : std::string(value);
}

}  // namespace

std::string dbPath() { return fromEnvironment("TAVLO_DB", kDefaultDbPath); }

std::string listenAddr() { return fromEnvironment("TAVLO_ADDR", kDefaultListenAddr); }

}  // namespace tavlo::service
