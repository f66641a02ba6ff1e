// The rules against web pages on their own: the judge's corner cases that a real server
// cannot easily send, and the bounded log.
#include "http/site_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavlo::http {
namespace {

// An argument left out leaves its field untouched, while an empty string is still assigned. The
// table below needs that difference: a POST with an empty Sec-Fetch-Site is a case of its own.
Request request(std::string method, std::optional<std::string> host, std::optional<std::string> origin = {},
                std::optional<std::string> fetchSite = {}) {
  Request req;
  req.method = std::move(method);
  req.target = "/groups";
  if (host) req.host.assign(*host);
  if (origin) req.origin.assign(*origin);
  if (fetchSite) req.fetchSite.assign(*fetchSite);
  return req;
}

// The host check and the write check are separate, as the rows with "*" show: a GET for
// evil.example passes, yet a POST to the same name with a cross-site origin is still refused, as a
// write and not for its host.
TEST(Judge, CornerCases) {
  const net::SiteRules none;
  const net::SiteRules everyName{{"*"}, {}};
  struct Case {
    const char* what;
    // A reference, so the rules must be declared before the table and outlive it.
    const net::SiteRules& rules;
    Request req;
    Verdict verdict;
  } cases[] = {
      {"* accepts every name", everyName, request("GET", "evil.example"), Verdict::pass},
      {"* accepts even a malformed Host", everyName, request("GET", "::1"), Verdict::pass},
      {"* does not open writes", everyName, request("POST", "evil.example", "https://a.example", "cross-site"),
       Verdict::crossOriginWrite},
      {"an empty Host is no Host", none, request("GET", ""), Verdict::pass},
      {"a Host of a port alone", none, request("GET", ":8080"), Verdict::foreignHost},
      {"IPv6 without brackets", none, request("GET", "::1"), Verdict::foreignHost},
      {"a dot alone", none, request("GET", "."), Verdict::foreignHost},
      {"a name under localhost", none, request("GET", "app.localhost"), Verdict::pass},
      {"localhost as a label of a public name", none, request("GET", "localhost.evil.example"),
       Verdict::foreignHost},
      {"an IP address inside a public name", none, request("GET", "10.0.0.1.nip.io"), Verdict::foreignHost},
      {"Origin without Host", none, request("POST", std::nullopt, "http://x"), Verdict::crossOriginWrite},
      {"Origin with a path", none, request("POST", "x", "http://x/"), Verdict::crossOriginWrite},
      {"Origin in capitals", none, request("POST", "nas:80", "HTTP://NAS:80"), Verdict::pass},
      {"an empty Sec-Fetch-Site is present", none, request("POST", "x", std::nullopt, ""),
       Verdict::crossOriginWrite},
      {"Sec-Fetch-Site in capitals", none, request("POST", "x", std::nullopt, "Same-Origin"),
       Verdict::crossOriginWrite},
      {"a method in lower case is no safe method", none, request("get", "x", "https://evil.example"),
       Verdict::crossOriginWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge(c.rules, c.req), c.verdict);
  }
}

// lineFor returns the text to log, or an empty string when the name was already reported. Names
// are compared without capitals, final dot or port: "Evil.Example.:8080" becomes evil.example, so
// both later spellings give nothing.
TEST(RefusedHostLog, LogsEachNameOnceWithBytesThatCouldForgeALineEscaped) {
  RefusedHostLog log;
  const std::string first = log.lineFor("Evil.Example.:8080");
  EXPECT_EQ(first,
            "http: refused host name \"evil.example\" (not an IP address, localhost or a home-network name); "
            "to accept it, add evil.example to TAVLO_ALLOWED_HOSTS");
  EXPECT_EQ(log.lineFor("evil.example"), "");
  EXPECT_EQ(log.lineFor("EVIL.EXAMPLE:1"), "");

  // Quote, backslash and space are escaped along with the control bytes and 0xFF. The line puts
  // the name in quotes and marks escapes with a backslash, so either of those left raw would make
  // the text ambiguous.
  const std::string forged = log.lineFor("a.example\r\n2026/01/01 00:00:00 tavlo listening on \"x\\\x1b\xff");
  EXPECT_EQ(forged.find_first_of("\r\n\x1b\xff"), std::string::npos) << forged;
  EXPECT_NE(forged.find("\\x0d\\x0a2026/01/01\\x2000:00:00\\x20tavlo\\x20listening\\x20on\\x20\\x22x\\x5c\\x1b\\xff"),
            std::string::npos)
      << forged;

  // The name has 308 bytes. The check wants exactly kMaxNameBytes letters between the opening
  // quote and the dots, so it can hold only while that limit is at most 300.
  const std::string longName = std::string(300, 'a').append(".example");
  const std::string cut = log.lineFor(longName);
  EXPECT_NE(cut.find("\"" + std::string(RefusedHostLog::kMaxNameBytes, 'a') + "...\""), std::string::npos) << cut;
}

TEST(RefusedHostLog, StopsAfterAFixedNumberOfNames) {
  RefusedHostLog log;
  std::size_t lines = 0;
  for (int i = 0; i < 1000; ++i) {
    if (!log.lineFor("n" + std::to_string(i) + ".example").empty()) ++lines;
  }
  // One line beyond kMaxNames is expected; after it a known name (n0) and a new one
  // (another.example) both give an empty string.
  EXPECT_EQ(lines, RefusedHostLog::kMaxNames + 1);
  EXPECT_EQ(log.lineFor("n0.example"), "");
  EXPECT_EQ(log.lineFor("another.example"), "");
}

}  // namespace
}  // namespace tavlo::http
