#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/config.hpp"
#include "support/scoped_environment.hpp"

namespace {

using tavlo::service::dbPath;
using tavlo::service::listenAddr;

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
    tavlo::testing::ScopedEnvironment env;
    for (const char* name : {"TAVLO_DB", "TAVLO_ADDR"}) {
      if (c.value) {
        env.set(name, *c.value);
      } else {
        env.unset(name);
      }
    }
    EXPECT_EQ(dbPath(), c.db);
    EXPECT_EQ(listenAddr(), c.addr);
  }
}

}  // namespace
