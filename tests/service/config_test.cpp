#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "service/config.hpp"

namespace {

using tavlo::service::dbPath;
using tavlo::service::listenAddr;

// Sets or unsets an environment variable for the length of one case.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct ConfigCase {
  std::optional<std::string> value;
  std::string db;
  std::string addr;
};

TEST(Config, TrimsUnicodeSpaceAndFallsBackToDefaults) {
  const ConfigCase cases[] = {
      {std::nullopt, "/data/tavlo.db", ":8080"},
      {"", "/data/tavlo.db", ":8080"},
      {" \t\n ", "/data/tavlo.db", ":8080"},
      {"\u3000\u00a0", "/data/tavlo.db", ":8080"},  // ideographic and no-break spaces
      {"  :9090  ", ":9090", ":9090"},
      {"\u2003/srv/t.db\u0085", "/srv/t.db", "/srv/t.db"},
      {"a b", "a b", "a b"},                          // inner blanks stay
      {"\u200b:1\u200b", "\u200b:1\u200b", "\u200b:1\u200b"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv db("TAVLO_DB", c.value);
    ScopedEnv addr("TAVLO_ADDR", c.value);
    EXPECT_EQ(dbPath(), c.db);
    EXPECT_EQ(listenAddr(), c.addr);
  }
}

}  // namespace
