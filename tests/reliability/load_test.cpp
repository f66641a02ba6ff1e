// The service under many connections at once: hundreds of idle kept-alive connections
// and a client that sends its header one byte a second do not hold up anyone else, and
// only the slow header is cut.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "snapshot.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kIdleConnections = 300;
constexpr int kActiveClients = 4;
constexpr int kRequestsPerActiveClient = 30;
const std::string kHealthy = "{\"status\":\"ok\"}\n";

// Raises the soft open-files limit towards the hard one; false when even that is too low.
// The service started afterwards inherits the limit.
bool allowOpenFiles(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    letServiceWrite(dir.path());
    service.emplace(ServiceProcess::start(dir.path() / "tavlo.db"));
  }
  void TearDown() override { service->kill(); }

  // One writer's share of work over its own connection; every answer is checked.
  void activeClient(int client) {
    auto connection = service->connect();
    ASSERT_TRUE(connection);
    for (int i = 0; i < kRequestsPerActiveClient; ++i) {
      const std::string name = "a" + std::to_string(client) + "-" + std::to_string(i);
      auto created = connection->request("POST", "/groups", R"({"name":")" + name + R"(","startPort":1})");
      ASSERT_TRUE(created);
      ASSERT_EQ(created->status, 201) << created->body;
      auto group = parseGroup(created->body);
      ASSERT_TRUE(group);
      auto note = connection->request("PUT", "/notes", R"({"key":"peer:)" + name + R"(","text":"n"})");
      ASSERT_TRUE(note);
      ASSERT_EQ(note->status, 204) << note->body;
      auto snapshot = connection->request("GET", "/tavlo");
      ASSERT_TRUE(snapshot);
      auto read = parseSnapshot(snapshot->body);
      ASSERT_TRUE(read) << snapshot->body;
      const StoredGroup* stored = read->findGroup(group->id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, *group);
      EXPECT_EQ(read->notes["peer:" + name], "n");
    }
  }

  TempDir dir;
  std::optional<ServiceProcess> service;
};

TEST_F(Load, HundredsOfIdleConnectionsDoNotHoldUpActiveClients) {
  if (!allowOpenFiles(4 * kIdleConnections)) GTEST_SKIP() << "the open-files limit is too low for this test";

  // Each idle connection has been served once and is kept alive, waiting.
  std::vector<HttpClient> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    auto connection = service->connect();
    ASSERT_TRUE(connection) << "connection " << i;
    auto answer = connection->request("GET", "/healthz");
    ASSERT_TRUE(answer) << "connection " << i;
    ASSERT_EQ(answer->body, kHealthy);
    idle.push_back(std::move(*connection));
  }

  std::vector<std::thread> active;
  for (int c = 0; c < kActiveClients; ++c) active.emplace_back([this, c] { activeClient(c); });
  for (auto& thread : active) thread.join();

  auto answer = service->call("GET", "/tavlo");
  ASSERT_TRUE(answer);
  auto snapshot = parseSnapshot(answer->body);
  ASSERT_TRUE(snapshot) << answer->body;
  EXPECT_EQ(snapshot->groups.size(), static_cast<std::size_t>(kActiveClients * kRequestsPerActiveClient));
  // Every idle connection is still open and served.
  for (int i = 0; i < kIdleConnections; ++i) {
    auto answer = idle[i].request("GET", "/healthz");
    ASSERT_TRUE(answer) << "idle connection " << i;
    EXPECT_EQ(answer->body, kHealthy);
  }
}

TEST_F(Load, SlowHeaderIsCutWithoutAnAnswerWhileOthersAreServed) {
  const std::string request = HttpClient::buildRequest("GET", "/healthz");
  // Served once, then silent for longer than the header time limit: idle time between
  // requests is not limited.
  auto idle = service->connect();
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->request("GET", "/healthz"));
  const auto connectedAt = Clock::now();
  auto slow = service->connect(20s);
  ASSERT_TRUE(slow);

  // One byte a second, until the service closes the connection or the header is sent.
  std::atomic<bool> slowDone{false};
  std::thread slowSender([&] {
    for (std::size_t i = 0; i < request.size() && !slow->closedByPeer(1s); ++i) {
      if (!slow->send(std::string_view(request).substr(i, 1))) break;
    }
    slowDone = true;
  });

  // Meanwhile others are answered, on new connections and on a kept-alive one.
  auto kept = service->connect();
  ASSERT_TRUE(kept);
  int answered = 0;
  while (!slowDone) {
    auto fresh = service->call("GET", "/healthz");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, kHealthy);
    auto again = kept->request("PUT", "/notes", R"({"key":"peer:k","text":"t)" + std::to_string(answered) + "\"}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 204);
    ++answered;
    std::this_thread::sleep_for(50ms);
  }
  slowSender.join();
  const auto cutAfter = Clock::now() - connectedAt;

  EXPECT_FALSE(slow->readResponse()) << "the slow client got an answer";
  EXPECT_TRUE(slow->closedByPeer(0ms)) << "the slow client sent its whole header without being cut";
  EXPECT_GE(cutAfter, 5s) << "cut before the header time limit";
  EXPECT_GT(answered, 0);
  auto late = idle->request("GET", "/healthz");
  ASSERT_TRUE(late) << "the idle connection was closed";
  EXPECT_EQ(late->body, kHealthy);
}

}  // namespace
}  // namespace tavlo::testing
