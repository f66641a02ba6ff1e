// The service out of file descriptors: it reports the failed accepts, pauses and tries
// again, keeps serving the connections it has, and takes the waiting ones once
// descriptors are free again.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kOpenFilesLimit = 64;
constexpr int kConnections = 3 * kOpenFilesLimit;  // well past what the service can hold
const std::string kHealthy = "{\"status\":\"ok\"}\n";

TEST(OpenFiles, AcceptFailuresAreRetriedAndEveryWaitingClientIsServedLater) {
  ServiceProcessOptions options{.openFilesLimit = kOpenFilesLimit, .binary = {}};
  // UBSan checks the type of an object behind a virtual call the first time it meets it,
  // and that check opens a pipe: with no descriptor left it reports every such call as
  // an invalid object and ends the process. A binary without sanitizers (the Release
  // build, which make check builds first, or a cross build's own) shows the service
  // itself coping.
  options.binary = TAVLO_RELEASE_BINARY;
  ASSERT_TRUE(std::filesystem::exists(options.binary)) << "no Release build at " << options.binary;
  TempDir dir;
  letServiceWrite(dir.path());
  auto service = ServiceProcess::start(dir.path() / "tavlo.db", options);

  // Every connection is taken by the kernel; the service can accept only some of them.
  // Each answer is awaited for longer than the longest pause between accepts.
  std::vector<std::optional<HttpClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(service.connect(scaled(3s)));
    ASSERT_TRUE(clients.back()) << "connection " << i;
    ASSERT_TRUE(clients.back()->send(HttpClient::buildRequest("GET", "/healthz")));
  }
  ASSERT_TRUE(service.process().waitForStderr("; retrying in 5ms\n", 20s)) << service.process().stderrText();
  EXPECT_NE(service.process().stderrText().find("http: Accept error: Too many open files; retrying in 5ms\n"),
            std::string::npos)
      << service.process().stderrText();

  // The accepted connections are answered in the order they came; the first one that is
  // not answered waits for a descriptor.
  std::size_t answered = 0;
  while (answered < clients.size()) {
    auto answer = clients[answered]->readResponse();
    if (!answer) break;
    EXPECT_EQ(answer->body, kHealthy);
    ++answered;
  }
  ASSERT_GT(answered, 0u);
  ASSERT_LT(answered, clients.size()) << "the open-files limit was never reached";

  // Leaving frees descriptors: the waiting connections are accepted and answered in turn.
  for (std::size_t i = 0; i < answered; ++i) clients[i].reset();
  for (std::size_t i = answered; i < clients.size(); ++i) {
    SCOPED_TRACE("waiting connection " + std::to_string(i));
    auto answer = clients[i]->readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, kHealthy);
    clients[i].reset();
  }

  auto fresh = service.call("GET", "/healthz");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, kHealthy);
  EXPECT_FALSE(service.process().waitExit(0ms)) << "the service ended";
  service.kill();
}

}  // namespace
}  // namespace tavlo::testing
