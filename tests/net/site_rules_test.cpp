// The two lists an operator writes to let web pages reach more than the built-in rules.
#include "net/site_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavlo::net {
namespace {

TEST(AllowedHosts, ReadsNamesDomainsAndTheWildcard) {
  // Entries are trimmed, lowercased and stripped of one trailing dot, so " NAS.Example.com. "
  // becomes "nas.example.com". The leading dot of ".home.example" is kept, and the blanks between
  // commas vanish without an error.
  auto hosts = parseAllowedHosts(" NAS.Example.com. , .home.example,,*, tavlo_1 ,");
  ASSERT_TRUE(hosts.has_value()) << hosts.error();
  EXPECT_EQ(*hosts, (std::vector<std::string>{"nas.example.com", ".home.example", "*", "tavlo_1"}));
  // An empty or blank list is a success holding no entries, not a failure.
  EXPECT_EQ(parseAllowedHosts(""), std::vector<std::string>{});
  EXPECT_EQ(parseAllowedHosts(" , "), std::vector<std::string>{});
}

TEST(AllowedHosts, NamesTheFirstMalformedEntry) {
  // "*" counts only as a whole entry, so "*.example.com" is refused; the domain form is the
  // leading dot.
  const char* malformed[] = {"nas.example.com:8080", "http://nas", "*.example.com", "[::1]", "a..b",
                             ".",                    "nas example", "ünï.example",   "nas/x",  "..example"};
  for (const char* entry : malformed) {
    SCOPED_TRACE(entry);
    // The valid entry in front proves that the error quotes the offending entry, as it was
    // written, and not simply the first in the list.
    auto hosts = parseAllowedHosts(std::string("ok.example,") + entry);
    ASSERT_FALSE(hosts.has_value());
    EXPECT_TRUE(hosts.error().starts_with("\"" + std::string(entry) + "\" is not a host name: ")) << hosts.error();
  }
}

TEST(AllowedOrigins, ReadsExactOriginsAndNamesTheFirstMalformedOne) {
  auto origins = parseAllowedOrigins("https://UI.example.com, chrome-extension://abcdef , http://[::1]:3000");
  ASSERT_TRUE(origins.has_value()) << origins.error();
  EXPECT_EQ(*origins,
            (std::vector<std::string>{"https://ui.example.com", "chrome-extension://abcdef", "http://[::1]:3000"}));
  // Unlike the host list, this one refuses "*". An origin ends at the host or port, so even a lone
  // trailing slash is an error.
  const char* malformed[] = {"null", "*", "ui.example.com", "https://ui.example.com/", "https://", "://x",
                             "https://user@ui.example.com", "1http://x", "https://a b", "https://::1"};
  for (const char* entry : malformed) {
    SCOPED_TRACE(entry);
    auto parsed = parseAllowedOrigins(entry);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("\"" + std::string(entry) + "\" is not an origin: ")) << parsed.error();
  }
}

}  // namespace
}  // namespace tavlo::net
