/*
 * Checks which way the health probe goes, straight to the service or through an HTTP proxy. Each
 * test starts scripted servers in the roles of service and proxy, puts their addresses into the
 * proxy variables and TAVLO_ADDR, calls checkHealth, and then reads what the servers recorded. The
 * route shows in the request line: a proxy is sent the absolute URL, while a server asked directly
 * is sent just the path. The servers must be running before the variables are set, because their
 * ports are known only once they are bound.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "service/probe.hpp"
#include "service/probe_test_server.hpp"
#include "support/scoped_environment.hpp"

namespace tavlo::service {
namespace {

using testing::httpAnswer;
using testing::ScriptedReply;
using testing::ScriptedServer;
using Lines = std::vector<std::string>;

// The script ignores the request target. It captures both arguments by value because it runs
// later, on the server's thread, when the parameters are gone.
ScriptedServer::Script always(int status, std::string headers = {}) {
  return [status, headers](std::string_view) { return ScriptedReply{httpAnswer(status, headers)}; };
}

// Finds out by binding: the ScriptedServer constructor throws std::runtime_error when the socket
// cannot be made or bound to ::1. The trial server is stopped again on return.
bool ipv6LoopbackAvailable() {
  try {
    ScriptedServer probe(always(200), "::1");
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

struct DirectCase {
  const char* serverHost;
  // A function rather than a fixed string, since the port is chosen when the server binds. Lambdas
  // without captures convert to this pointer type.
  std::string (*listenAddress)(const ScriptedServer&);
};

class ProxiedCheckHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings inherited from the shell that runs the tests would otherwise decide the
    // route.
    env_.unsetProxies();
  }
  // Points every proxy variable at `proxy`.
  void proxyEverythingThrough(const ScriptedServer& proxy) {
    // Both spellings of each name are set, so a direct request cannot be due to the probe reading
    // a variable left unset here.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env_.set(name, proxy.origin());
    }
  }

  void expectAskedDirectly(const std::vector<DirectCase>& cases);

  testing::ScopedEnvironment env_;
};

// Probes a server on each case's loopback host while every proxy variable points at a
// proxy that would make the probe fail: the probe must ask the server directly.
void ProxiedCheckHealth::expectAskedDirectly(const std::vector<DirectCase>& cases) {
  ScriptedServer proxy(always(503));
  proxyEverythingThrough(proxy);
  for (const auto& c : cases) {
    ScriptedServer service(always(200), c.serverHost);
    const std::string address = c.listenAddress(service);
    SCOPED_TRACE(address);
    env_.set("TAVLO_ADDR", address);

    const auto result = checkHealth();

    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(service.requestLines(), Lines{"GET /healthz HTTP/1.1"});
  }
  // Checked once after the loop because all cases share this proxy. The count rises at accept, so
  // even a connection that sent no request would show.
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST_F(ProxiedCheckHealth, AsksLoopbackHostsDirectly) {
  expectAskedDirectly({
      {"127.0.0.1", [](const ScriptedServer& s) { return s.address(); }},
      {"127.0.0.1", [](const ScriptedServer& s) { return ":" + std::to_string(s.port()); }},
      {"127.0.0.1", [](const ScriptedServer& s) { return "localhost:" + std::to_string(s.port()); }},
  });
}

TEST_F(ProxiedCheckHealth, AsksTheIpv6LoopbackDirectly) {
  // Must come first: without ::1 the server in expectAskedDirectly would throw instead of skipping
  // the test.
  if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 on this system";
  expectAskedDirectly({{"::1", [](const ScriptedServer& s) { return s.address(); }}});
}

TEST_F(ProxiedCheckHealth, UsesTheProxyVariablesForOtherHosts) {
  // One variable per round, with the others unset by SetUp, so a request that reaches the proxy is
  // owed to that name alone.
  for (const char* variable : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    ScriptedServer proxy(always(200));
    testing::ScopedEnvironment env;
    env.set(variable, proxy.origin());
    // The .invalid domain is reserved and never resolves, so the probe can succeed only by handing
    // the name to the proxy unresolved.
    env.set("TAVLO_ADDR", "tavlo.invalid:8080");

    const auto result = checkHealth();

    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(proxy.requestLines(), Lines{"GET http://tavlo.invalid:8080/healthz HTTP/1.1"});
  }
}

// On Linux a connection to 0.0.0.0 reaches the local host, yet 0.0.0.0 is no loopback
// address: the proxy settings, no_proxy included, decide how it is asked.
TEST_F(ProxiedCheckHealth, HonoursNoProxyForOtherHosts) {
  struct Case {
    const char* noProxy;  // nullptr: unset
    bool viaProxy;
  };
  const Case cases[] = {{nullptr, true}, {"example.org", true}, {"0.0.0.0", false}, {"example.org,0.0.0.0/8", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noProxy ? c.noProxy : "(unset)");
    // The two servers answer differently, so the result of the probe alone already tells which one
    // was asked.
    ScriptedServer proxy(always(503));
    ScriptedServer service(always(200));
    testing::ScopedEnvironment env;
    env.set("http_proxy", proxy.origin());
    if (c.noProxy) env.set("no_proxy", c.noProxy);
    const std::string address = "0.0.0.0:" + std::to_string(service.port());
    env.set("TAVLO_ADDR", address);

    const auto result = checkHealth();

    if (c.viaProxy) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "health status 503");
      EXPECT_EQ(proxy.requestLines(), Lines{"GET http://" + address + "/healthz HTTP/1.1"});
      EXPECT_EQ(service.connections(), 0u);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(proxy.connections(), 0u);
      EXPECT_EQ(service.requestLines(), Lines{"GET /healthz HTTP/1.1"});
    }
  }
}

TEST_F(ProxiedCheckHealth, ChoosesTheRouteAgainAfterARedirect) {
  ScriptedServer service(always(200));
  ScriptedServer proxy(always(302, "Location: " + service.origin() + "/healthz\r\n"));
  env_.set("http_proxy", proxy.origin());
  env_.set("TAVLO_ADDR", "tavlo.invalid:8080");

  const auto result = checkHealth();

  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(proxy.requestLines(), Lines{"GET http://tavlo.invalid:8080/healthz HTTP/1.1"});
  EXPECT_EQ(service.requestLines(), Lines{"GET /healthz HTTP/1.1"});
}

}  // namespace
}  // namespace tavlo::service
