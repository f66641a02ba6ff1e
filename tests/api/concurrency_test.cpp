// Many clients at once: every write lands once and is read by the next snapshot, and
// snapshots stay consistent while writes commit. Client threads are joined on every way
// out of a test, a failed assertion's too.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reliability/snapshot.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

constexpr int kClients = 8;
constexpr int kGroupsPerClient = 25;

TEST(Concurrency, ParallelCreatesAllSucceedWithDistinctIds) {
  TestService service;
  std::vector<std::vector<std::string>> ids(kClients);
  std::vector<std::jthread> clients;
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

// Each round creates a group, assigns a rule to it, then writes that rule's note; every
// third round deletes the group again (and so its assignment). A snapshot read in one
// transaction never shows a later step without the earlier ones, whatever commits while
// it reads its four tables.
TEST(Concurrency, SnapshotsDuringWritesAreConsistentAcrossTheirTables) {
  TestService service;
  constexpr int kRounds = 150;
  std::atomic<bool> writing{true};
  std::jthread writer([&] {
    auto client = service.connect();
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "w" + std::to_string(i);
      auto r = client.request("POST", "/groups", "{\"name\":\"" + name + "\",\"startPort\":1}");
      if (!r || r->status != 201) continue;
      auto id = r->body.substr(r->body.find("g-"), 34);
      client.request("PUT", "/assignments", "{\"ruleKey\":\"" + name + "\",\"groupId\":\"" + id + "\"}");
      client.request("PUT", "/notes", "{\"key\":\"peer:" + name + "\",\"text\":\"" + id + "\"}");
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
    const auto snapshot = parseSnapshot(r->body);
    ASSERT_TRUE(snapshot) << r->body;
    for (const auto& [rule, groupId] : snapshot->assignments) {
      ASSERT_TRUE(snapshot->findGroup(groupId)) << rule << " is assigned to a group the snapshot lacks";
    }
    for (const auto& [key, groupId] : snapshot->notes) {
      const std::string rule = key.substr(std::string_view("peer:").size());
      const int round = std::stoi(rule.substr(1));
      if (round % 3 == 0) continue;  // its group may be deleted since
      ASSERT_TRUE(snapshot->findGroup(groupId)) << key << " was written after its group was created";
      ASSERT_TRUE(snapshot->assignments.contains(rule)) << key << " was written after its assignment";
    }
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

// Writers on connections of their own, each reading the state on another connection
// after every answer: the write is always there.
TEST(Concurrency, EveryAnsweredWriteIsInTheNextSnapshot) {
  TestService service;
  constexpr int kWriters = 4;
  constexpr int kWrites = 25;
  std::vector<int> missing(kWriters, 0);
  std::vector<std::jthread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto writes = service.connect();
      auto reads = service.connect();
      for (int i = 0; i < kWrites; ++i) {
        const std::string key = "peer:" + std::to_string(w) + "-" + std::to_string(i);
        auto put = writes.request("PUT", "/notes", "{\"key\":\"" + key + "\",\"text\":\"n\"}");
        if (!put || put->status != 204) {
          ++missing[w];
          continue;
        }
        auto get = reads.request("GET", "/tavlo");
        const auto snapshot = get ? parseSnapshot(get->body) : std::nullopt;
        if (!snapshot || !snapshot->notes.contains(key)) ++missing[w];
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(missing[w], 0) << "writer " << w;
}

}  // namespace
}  // namespace tavlo::testing
