/*
 * Sets environment variables and checks the settings read from them: the database path, the listen
 * address, and the host and origin lists. Each setting is read anew after the variables change, so
 * one test can walk through several environments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service/config.hpp"
#include "support/scoped_environment.hpp"

namespace {

using tavlo::service::dbPath;
using tavlo::service::listenAddr;

// One text given to both variables, with the result expected from each; nullopt leaves them unset.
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
    // Sharing the value shows that both settings trim alike and differ only in their default. It
    // also shows that ":9090" passes unchanged as a database path.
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

TEST(Config, SiteRulesFromTheTwoListsAndTheListenAddress) {
  tavlo::testing::ScopedEnvironment env;
  env.set("TAVLO_ALLOWED_HOSTS", "\u00a0NAS.example.com, .home.example ");
  env.set("TAVLO_ALLOWED_ORIGINS", " https://ui.example.com ");
  env.set("TAVLO_ADDR", "Tavlo.Example.org:8080");
  auto rules = tavlo::service::siteRules();
  ASSERT_TRUE(rules.has_value()) << rules.error();
  // The listen address's own name is what the health probe asks for.
  EXPECT_EQ(rules->hosts, (std::vector<std::string>{"nas.example.com", ".home.example", "tavlo.example.org"}));
  EXPECT_EQ(rules->origins, std::vector<std::string>{"https://ui.example.com"});

  // A blank list gives no entries rather than an error, and ":8080" has no name to add to the
  // hosts.
  env.unset("TAVLO_ALLOWED_HOSTS");
  env.set("TAVLO_ALLOWED_ORIGINS", " ");
  env.set("TAVLO_ADDR", ":8080");
  rules = tavlo::service::siteRules();
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_TRUE(rules->hosts.empty());
  EXPECT_TRUE(rules->origins.empty());

  // The trailing slash alone turns the accepted origin from above into an error, which names the
  // variable and quotes the value.
  env.set("TAVLO_ALLOWED_ORIGINS", "https://ui.example.com/");
  rules = tavlo::service::siteRules();
  ASSERT_FALSE(rules.has_value());
  EXPECT_TRUE(rules.error().starts_with("TAVLO_ALLOWED_ORIGINS: \"https://ui.example.com/\" is not an origin"))
      << rules.error();
}
