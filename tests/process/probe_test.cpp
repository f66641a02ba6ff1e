// The executable as a health probe, and the command lines that must not select it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

// The files mapped into a process (the last field of each line of /proc/PID/maps).
std::vector<std::filesystem::path> mappedFiles(pid_t pid) {
  std::vector<std::filesystem::path> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string address, permissions, offset, device, inode, path;
    // The path comes sixth on a maps line and is absent for anonymous memory, which leaves the
    // string empty. Entries such as [heap] start with a bracket and fail the test for a leading
    // slash. A file mapped in several segments is listed once per segment.
    fields >> address >> permissions >> offset >> device >> inode >> path;
    if (path.starts_with('/')) files.emplace_back(path);
  }
  return files;
}

// Only the file name is compared, never the directory. The prefix "libc.so" matches libc.so.6 but
// not libcurl.so.4 or libcrypto.so.3, so callers keep the ".so" where a shorter prefix would match
// too much.
bool mapsLibrary(const std::vector<std::filesystem::path>& files, std::string_view namePrefix) {
  return std::ranges::any_of(files, [&](const auto& file) { return file.filename().string().starts_with(namePrefix); });
}

// Supplies the environment that service and probe share. gtest builds a new fixture object for
// each test, so no database is carried from one test to the next.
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
    // A proxy configured where the tests run could otherwise decide the probe's result. A test
    // that wants a proxy overwrites the entry after this call.
    for (const char* proxy : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      o.env[proxy] = std::nullopt;
    }
    return o;
  }

  // Starts the executable as the service on 127.0.0.1:port and waits until it answers.
  ChildProcess startService(std::vector<std::string> args, int port) const {
    auto service = ChildProcess::start(TAVLO_BINARY, options(std::move(args), loopback(port)));
    // The start line is logged before the listener is bound, so seeing it does not yet prove that
    // connections are accepted; the poll of /healthz does. These are EXPECT checks because ASSERT
    // cannot be used in a function that returns a value, so the process is returned even after a
    // failure.
    EXPECT_TRUE(service.waitForStderr("tavlo listening on " + loopback(port), kStartLimit)) << service.stderrText();
    EXPECT_TRUE(answersHealthy(port)) << service.stderrText();
    return service;
  }

  static bool answersHealthy(int port) {
    // A refused connection, a missing answer and a status other than 200 all lead to another try
    // 50 ms later. The steady clock keeps the limit independent of changes to the system time.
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
  // Requested while the service already holds its own port, so the two differ. Nothing listens
  // here: a probe that obeyed the proxy variable would fail to connect and could not exit with 0.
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

    // waitExit gives no value when the limit passes, and an empty optional is unequal to 0, so a
    // probe that hangs fails here as well.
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
    // TAVLO_DB points into dataDir_, so a probe that opened the store would leave a file there for
    // the last check to find.
    auto probe = ChildProcess::start(TAVLO_BINARY, options({"health"}, address));

    EXPECT_EQ(probe.waitExit(kProbeLimit), 1);
    EXPECT_EQ(probe.stdoutText(), "");
    EXPECT_EQ(probe.stderrText(), "");
  }
  // The probe never touches the database.
  EXPECT_TRUE(std::filesystem::is_empty(dataDir_.path()));
}

TEST_F(HealthCommand, OnlyTheProbeLoadsTheHttpClientLibrary) {
  const int port = testing::freeLoopbackPort();
  auto service = startService({}, port);  // has answered a request by now

  const auto mapped = mappedFiles(service.pid());
  // Guards the checks below: with an empty list, each EXPECT_FALSE would pass without having shown
  // anything.
  ASSERT_TRUE(mapsLibrary(mapped, "libc.so")) << "the maps must be readable";
  // libcurl and what it would bring along: TLS, Kerberos, LDAP, SSH, RTMP, HTTP/2, IDN.
  const char* clientLibraries[] = {"libcurl.so",  "libgnutls.so", "libssl.so",   "libcrypto.so", "libkrb5.so",
                                   "libgssapi_krb5.so", "libldap", "libssh2.so", "librtmp.so", "libnghttp2.so",
                                   "libidn2.so",  "libpsl.so",    "libsasl2.so", "libp11-kit.so"};
  for (const char* library : clientLibraries) {
    EXPECT_FALSE(mapsLibrary(mapped, library)) << library << " is mapped by the serving process";
  }

  // Shows that the client library is installed and usable here, so its absence from the service's
  // maps is not merely due to a system without it.
  auto probe = ChildProcess::start(TAVLO_BINARY, options({"health"}, loopback(port)));
  EXPECT_EQ(probe.waitExit(kProbeLimit), 0) << probe.stderrText();
}

// The probe finds libcurl.so.4 like any library, so LD_LIBRARY_PATH can put a broken one first.
TEST_F(HealthCommand, ExitsOneSilentlyWhenTheHttpClientLibraryCannotBeLoaded) {
  const int port = testing::freeLoopbackPort();
  auto service = startService({}, port);
  const auto ownFiles = mappedFiles(getpid());
  // The test's own C library serves as a valid shared library that has no curl functions. The last
  // case below keeps a reference to this iterator, so ownFiles must stay unchanged until the loop
  // ends.
  const auto libc = std::ranges::find_if(ownFiles, [](const auto& f) { return f.filename().string().starts_with("libc.so"); });
  ASSERT_NE(libc, ownFiles.end());

  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;  // creates the file named libcurl.so.4
    int exitStatus;
  };
  // The first case is the control: with an empty directory in LD_LIBRARY_PATH the search goes on
  // to the installed library and the probe succeeds, so the failures that follow come from the
  // planted file and not from the variable.
  const Case cases[] = {
      {"nothing in the way", [](const auto&) {}, 0},
      {"an empty file", [](const auto& file) { std::ofstream(file).flush(); }, 1},
      {"a text file", [](const auto& file) { std::ofstream(file) << "not a shared library\n"; }, 1},
      {"another library", [&](const auto& file) { std::filesystem::create_symlink(*libc, file); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir libraries;
    c.make(libraries.path() / "libcurl.so.4");
    auto o = options({"health"}, loopback(port));
    o.env["LD_LIBRARY_PATH"] = libraries.path().string();
    auto probe = ChildProcess::start(TAVLO_BINARY, o);

    EXPECT_EQ(probe.waitExit(kProbeLimit), c.exitStatus);
    EXPECT_EQ(probe.stdoutText(), "");
    EXPECT_EQ(probe.stderrText(), "");
  }
}

TEST_F(HealthCommand, OnlyTheExactSingleArgumentSelectsTheProbe) {
  // Covers different case, an extra argument on either side, a trailing space and leading dashes.
  // Each of them must start the service as if no argument had been given.
  const std::vector<std::string> commandLines[] = {
      {"HEALTH"}, {"Health"}, {"health", "x"}, {"x", "health"}, {"health "}, {"--health"},
  };
  for (const auto& args : commandLines) {
    std::string shown;
    // The brackets make argument borders visible: {"health "} is shown as [health ] and {"health",
    // "x"} as [health][x].
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const int port = testing::freeLoopbackPort();

    auto service = startService(args, port);

    // A limit of zero only asks whether the process has ended already; no value means it is still
    // running.
    EXPECT_FALSE(service.waitExit(0ms).has_value()) << "the service must keep serving";
    service.kill(SIGKILL);
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. Any other status
    // would mean that the service had ended by itself before the kill.
    EXPECT_EQ(service.waitExit(kProbeLimit), 128 + SIGKILL);
  }
}

}  // namespace
}  // namespace tavlo
