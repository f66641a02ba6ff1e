/*
 * Checks that a listen address is split into host and port, or refused with an exact message. The
 * result holds either the two parts or the error text.
 */
#include "http/listen_address.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavlo::http::splitHostPort;

// Brackets around an IPv6 host are removed and its zone is kept. Either part may be empty, and the
// port is not required to be a number, as "localhost:http" shows.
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
    ASSERT_TRUE(parts.has_value()) << parts.error();
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
  }
}

// An IPv6 host needs its brackets: in "::1:80" nothing tells which colon starts the port.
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

}  // namespace
