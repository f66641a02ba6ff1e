#include <gtest/gtest.h>

#include <string>

#include "service/probe.hpp"
#include "support/scoped_environment.hpp"

namespace tavlo::service {
namespace {

struct UrlCase {
  const char* listenAddress;
  const char* url;
};

TEST(HealthUrl, DerivedFromListenAddress) {
  const UrlCase cases[] = {
      {":8080", "http://127.0.0.1:8080/healthz"},
      {"0.0.0.0:9000", "http://0.0.0.0:9000/healthz"},
      {"[::1]:8080", "http://[::1]:8080/healthz"},
      {"localhost:8080", "http://localhost:8080/healthz"},
      {"example.org:80", "http://example.org:80/healthz"},
      // an empty host in brackets is the same as none
      {"[]:8080", "http://127.0.0.1:8080/healthz"},
      {":", "http://127.0.0.1:/healthz"},
      // a value that already looks like a URL is not split
      {"http://x:1", "http://http://x:1/healthz"},
      {"://:1", "http://127.0.0.1://:1/healthz"},
      // values that are no host:port are kept as they are, empty host or not
      {"garbage-without-port", "http://garbage-without-port/healthz"},
      {"[::1]", "http://[::1]/healthz"},
      {"[]", "http://[]/healthz"},
      {"[]x:80", "http://[]x:80/healthz"},
      {"[]]:80", "http://[]]:80/healthz"},
      {"[]:80]", "http://[]:80]/healthz"},
      {"[:80", "http://[:80/healthz"},
      {"a:b:80", "http://a:b:80/healthz"},
      {"::1", "http://127.0.0.1::1/healthz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listenAddress);
    EXPECT_EQ(healthURLFor(c.listenAddress), c.url);
  }
}

TEST(HealthUrl, ReadsTheListenAddressFromTheEnvironment) {
  struct EnvCase {
    const char* value;  // nullptr: unset
    const char* url;
  };
  const EnvCase cases[] = {
      {nullptr, "http://127.0.0.1:8080/healthz"},
      {"", "http://127.0.0.1:8080/healthz"},
      {" \t ", "http://127.0.0.1:8080/healthz"},
      {"  :9090 \n", "http://127.0.0.1:9090/healthz"},
      {"[::1]:7000", "http://[::1]:7000/healthz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    testing::ScopedEnvironment env;
    if (c.value) {
      env.set("TAVLO_ADDR", c.value);
    } else {
      env.unset("TAVLO_ADDR");
    }
    EXPECT_EQ(healthURL(), c.url);
  }
}

}  // namespace
}  // namespace tavlo::service
