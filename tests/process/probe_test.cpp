// The executable as a health probe, and the command lines that must not select it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;

constexpr auto kStartLimit = 30s;
constexpr auto kProbeLimit = 15s;

class HealthCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started as root the service runs as user 1000, which must be able to create the database.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dataDir_.path().c_str(), 1000, 1000), 0);
    }
  }

  std::string loopback(int port) const { return "127.0.0.1:" + std::to_string(port); }

  ChildOptions options(std::vector<std::string> args, const std::string& listenAddress) const {
    ChildOptions o;
    o.args = std::move(args);
    o.env["TAVLO_ADDR"] = listenAddress;
    o.env["TAVLO_DB"] = (dataDir_.path() / "tavlo.db").string();
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      o.env[proxy] = std::nullopt;
    }
    return o;
  }

  // Starts the executable as the service on 127.0.0.1:port and waits until it answers.
  ChildProcess startService(std::vector<std::string> args, int port) const {
    auto service = ChildProcess::start(TAVLO_BINARY, options(std::move(args), loopback(port)));
    EXPECT_TRUE(service.waitForStderr("tavlo listening on " + loopback(port), kStartLimit)) << service.stderrText();
    EXPECT_TRUE(answersHealthy(port)) << service.stderrText();
    return service;
  }

  static bool answersHealthy(int port) {
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto client = testing::HttpClient::connect("127.0.0.1", static_cast<std::uint16_t>(port))) {
        const auto answer = client->request("GET", "/healthz");
        if (answer && answer->status == 200) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  testing::TempDir dataDir_;
};

TEST_F(HealthCommand, ExitsZeroSilentlyAgainstARunningService) {
  const int port = testing::freeLoopbackPort();
  auto service = startService({}, port);
  const std::string portText = std::to_string(port);

  struct Case {
    std::string listenAddress;
    const char* deadProxyVariable;  // nullptr: none set
  };
  const int deadPort = testing::freeLoopbackPort();
  const Case cases[] = {
      {"127.0.0.1:" + portText, nullptr},
      {"  127.0.0.1:" + portText + "\t", nullptr},
      {"localhost:" + portText, nullptr},
      {"127.0.0.1:" + portText, "http_proxy"},
      {"localhost:" + portText, "all_proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listenAddress + (c.deadProxyVariable ? std::string(" with ") + c.deadProxyVariable : ""));
    auto o = options({"health"}, c.listenAddress);
    if (c.deadProxyVariable) o.env[c.deadProxyVariable] = "http://127.0.0.1:" + std::to_string(deadPort);
    auto probe = ChildProcess::start(TAVLO_BINARY, o);

    EXPECT_EQ(probe.waitExit(kProbeLimit), 0);
    EXPECT_EQ(probe.stdoutText(), "");
    EXPECT_EQ(probe.stderrText(), "");
  }
  service.kill(SIGKILL);
  EXPECT_TRUE(service.waitExit(kProbeLimit).has_value());
}

TEST_F(HealthCommand, ExitsOneSilentlyWithNothingListening) {
  const std::string nothing = loopback(testing::freeLoopbackPort());
  const std::string addresses[] = {nothing, "[]", "::1"};  // the last two make no usable URL
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto probe = ChildProcess::start(TAVLO_BINARY, options({"health"}, address));

    EXPECT_EQ(probe.waitExit(kProbeLimit), 1);
    EXPECT_EQ(probe.stdoutText(), "");
    EXPECT_EQ(probe.stderrText(), "");
  }
  // The probe never touches the database.
  EXPECT_TRUE(std::filesystem::is_empty(dataDir_.path()));
}

TEST_F(HealthCommand, OnlyTheExactSingleArgumentSelectsTheProbe) {
  const std::vector<std::string> commandLines[] = {
      {"HEALTH"}, {"Health"}, {"health", "x"}, {"x", "health"}, {"health "}, {"--health"},
  };
  for (const auto& args : commandLines) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const int port = testing::freeLoopbackPort();

    auto service = startService(args, port);

    EXPECT_FALSE(service.waitExit(0ms).has_value()) << "the service must keep serving";
    service.kill(SIGKILL);
    EXPECT_EQ(service.waitExit(kProbeLimit), 128 + SIGKILL);
  }
}

}  // namespace
}  // namespace tavlo
