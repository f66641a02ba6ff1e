/*
 * Checks the parsing and classifying of network addresses with tables of literal text and expected
 * results. The functions differ in strictness over the same input: a bare host lacks a port for
 * splitHostPort but is complete for hostOfAuthority, and a named port passes splitHostPort but not
 * isAuthority. The cases share no state, and each loop traces its input so that a failure names
 * the row.
 */
#include "net/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace tavlo::net;

// Splitting does not judge the parts: "http" and an empty port come back as written. Brackets are
// removed from the host, so "[::1]:8080" gives "::1", while a zone such as %eth0 stays.
TEST(SplitHostPort, SplitsHostAndPort) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
  } cases[] = {
      {":8080", "", "8080"},
      {"0.0.0.0:9000", "0.0.0.0", "9000"},
      {"127.0.0.1:0", "127.0.0.1", "0"},
      {"[::1]:8080", "::1", "8080"},
      {"[::]:80", "::", "80"},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80"},
      {"localhost:http", "localhost", "http"},
      {"example.org:", "example.org", ""},
      {":", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parts = splitHostPort(c.address);
    // The parts may be read only when there is a value, so a failure leaves the test here; the
    // error is read only in that case.
    ASSERT_TRUE(parts.has_value()) << parts.error();
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
  }
}

TEST(SplitHostPort, SaysWhatIsWrong) {
  struct Case {
    const char* address;
    const char* error;
  } cases[] = {
      {"", "missing port in address"},
      {"localhost", "missing port in address"},
      {"[::1]", "missing port in address"},
      {"::1:80", "too many colons in address"},
      {"[::1]:80:81", "too many colons in address"},
      {"[::1:80", "missing ']' in address"},
      {"[::1]x80", "unexpected text after ']' in address"},
      {"a]b:80", "unexpected bracket in address"},
      {"[a[b]:80", "unexpected bracket in address"},
      {"[]:80]", "unexpected bracket in address"},
      {"host:8[0", "unexpected bracket in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parts = splitHostPort(c.address);
    ASSERT_FALSE(parts.has_value());
    EXPECT_EQ(parts.error(), c.error);
  }
}

TEST(LoopbackHost, RecognisesLocalhostAndLoopbackLiterals) {
  struct HostCase {
    const char* host;
    bool loopback;
  };
  const HostCase cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:127.9.9.9]", true},
      {"", false},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"::", false},
      {"[::2]", false},
      {"::ffff:10.0.0.1", false},
      {"localhost.example", false},
      {"mylocalhost", false},
      {"127.0.0.1.example", false},
      {"example.org", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback);
  }
}

TEST(HostOfAuthority, TakesTheHostOfAHostHeaderOrAnOrigin) {
  struct Case {
    const char* authority;
    // An empty host and no host are different results: ":8080" is well formed and gives "", while
    // malformed text gives nullopt. Case and a trailing dot are kept as written.
    std::optional<std::string_view> host;
  } cases[] = {
      {"nas", "nas"},
      {"nas:8080", "nas"},
      {"NAS.Local.:80", "NAS.Local."},
      {"127.0.0.1:9", "127.0.0.1"},
      {"[::1]", "::1"},
      {"[::1]:8080", "::1"},
      {"", ""},
      {":8080", ""},
      {"nas:", "nas"},
      // an IPv6 address must be in brackets; no second port, no stray brackets
      {"::1", std::nullopt},
      {"a:b:80", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1]:80:81", std::nullopt},
      {"[::1", std::nullopt},
      {"[a[b]:80", std::nullopt},
      {"a]b", std::nullopt},
      {"nas:8[0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(hostOfAuthority(c.authority), c.host);
  }
}

TEST(IpLiteral, AcceptsDottedIpv4AndIpv6Only) {
  // IPv4 needs all four decimal parts, so the short, hexadecimal and single-number forms are
  // refused. So is a zone, although splitHostPort lets one through in a host.
  struct Case {
    const char* host;
    bool literal;
  } cases[] = {
      {"192.168.1.10", true}, {"0.0.0.0", true},     {"::", true},        {"[fe80::1]", true},
      {"::ffff:10.0.0.1", true}, {"1.2.3", false},   {"0x7f.0.0.1", false}, {"2130706433", false},
      {"1.2.3.4.nip.io", false}, {"nas", false},     {"", false},         {"[::1", false},
      {"fe80::1%eth0", false},
      // The longest text an address has, and past it.
      {"[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255]", true},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2555", false},
  };
  // The longest form is 45 characters without brackets: six groups of "ffff:" make 30 and the
  // dotted part 15. The last case has one digit more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isIpLiteral(c.host), c.literal);
  }
}

TEST(HostName, ComparesCanonicalNamesByDomain) {
  EXPECT_EQ(canonicalHostName("NAS.Example.COM."), "nas.example.com");
  EXPECT_EQ(canonicalHostName("nas"), "nas");
  EXPECT_TRUE(isInDomain("example.com", "example.com"));
  EXPECT_TRUE(isInDomain("a.b.example.com", "example.com"));
  // A shared ending is not enough: the character before "example.com" must be a dot, and here it
  // is a d.
  EXPECT_FALSE(isInDomain("badexample.com", "example.com"));
  EXPECT_FALSE(isInDomain("example.com.evil", "example.com"));
  // The host is shorter than the domain, so there is no suffix of that length to compare.
  EXPECT_FALSE(isInDomain("com", "example.com"));
  // Host values are compared as they come, without a lowered copy.
  EXPECT_TRUE(isInDomain("A.B.Example.COM", "example.com"));
  // Ignoring case must not loosen the rule that a label boundary comes before the domain.
  EXPECT_FALSE(isInDomain("A.BadExample.COM", "example.com"));
  EXPECT_EQ(withoutTrailingDot("NAS.Local."), "NAS.Local");
  // Just one dot is removed, and unlike canonicalHostName this keeps the case.
  EXPECT_EQ(withoutTrailingDot("nas.."), "nas.");
}

// RFC 9110 section 7.2: uri-host [":" port], as RFC 3986 writes them.
TEST(Authority, AcceptsHostAndPortOnly) {
  // Only syntax is judged. Host and port may both be empty, as in "" and "h:", but a port takes
  // digits alone. A percent sign needs two hex digits after it, so "n%41s" passes while "a%4" and
  // "a%zz" fail. Raw non-ASCII bytes are refused.
  struct Case {
    const char* value;
    bool valid;
  } cases[] = {
      {"", true},
      {"nas", true},
      {"NAS.Local.:8080", true},
      {"127.0.0.1:80", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[v7.future]", true},
      {"h:", true},
      {"n%41s", true},
      {"a-b_c~d!$&'()*+,;=", true},
      {":8080", true},
      {"h/x", false},
      {"h?x", false},
      {"h#x", false},
      {"u@h", false},
      {"h:port", false},
      {"h:80:81", false},
      {"h x", false},
      {"a%zz", false},
      {"a%4", false},
      {"::1", false},
      {"[::1", false},
      {"[]", false},
      {"[::1]x", false},
      {"[::1]:8080:1", false},
      {"[a]b]", false},
      {"\xc3\xa4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isAuthority(c.value), c.valid);
  }
}

}  // namespace
