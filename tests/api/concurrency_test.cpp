// Many clients at once: every write lands once, and snapshots stay well-formed.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/json_read.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

constexpr int kClients = 8;
constexpr int kGroupsPerClient = 25;

TEST(Concurrency, ParallelCreatesAllSucceedWithDistinctIds) {
  TestService service;
  std::vector<std::vector<std::string>> ids(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      auto client = service.connect();
      for (int i = 0; i < kGroupsPerClient; ++i) {
        auto body = "{\"name\":\"c" + std::to_string(c) + "-" + std::to_string(i) + "\",\"startPort\":1}";
        auto r = client.request("POST", "/groups", body);
        if (r && r->status == 201) ids[c].push_back(r->body.substr(r->body.find("g-"), 34));
      }
    });
  }
  for (auto& t : clients) t.join();

  std::set<std::string> distinct;
  for (const auto& list : ids) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kGroupsPerClient));
    distinct.insert(list.begin(), list.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kClients * kGroupsPerClient));
  const auto snapshot = service.snapshot();
  for (const auto& id : distinct) EXPECT_NE(snapshot.find(id), std::string::npos);
}

TEST(Concurrency, SnapshotsDuringWritesAreWellFormed) {
  TestService service;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    auto client = service.connect();
    for (int i = 0; i < 150; ++i) {
      auto name = "w" + std::to_string(i);
      auto r = client.request("POST", "/groups", "{\"name\":\"" + name + "\",\"startPort\":1}");
      if (!r || r->status != 201) continue;
      auto id = r->body.substr(r->body.find("g-"), 34);
      client.request("PUT", "/assignments", "{\"ruleKey\":\"" + name + "\",\"groupId\":\"" + id + "\"}");
      client.request("PUT", "/notes", "{\"key\":\"peer:" + name + "\",\"text\":\"n\"}");
      if (i % 3 == 0) client.request("DELETE", "/groups/" + id);
    }
    writing = false;
  });
  auto reader = service.connect();
  int reads = 0;
  while (writing || reads == 0) {
    auto r = reader.request("GET", "/tavlo");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    ASSERT_TRUE(json::checkSyntax(r->body)) << r->body;
    ASSERT_EQ(r->body.rfind("{\"groups\":[", 0), 0u);
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace tavlo::testing
