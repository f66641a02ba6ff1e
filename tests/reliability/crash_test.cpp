// Writes from several clients while the service is killed at a random moment: after a
// restart on the same file, every write that was answered with success is there, nothing
// is half-written, and SQLite finds the file intact. The seed is printed; set
// TAVLO_CRASH_SEED to replay a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "database_check.hpp"
#include "snapshot.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "write_model.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr int kClients = 4;
constexpr int kAcksBeforeKill = 20;  // so that every round has something to lose
constexpr int kMostKillDelayMs = 400;

unsigned chooseSeed() {
  if (const char* given = std::getenv("TAVLO_CRASH_SEED")) return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

// Writes until the service is killed, some way into the stream.
void writeAndKill(ServiceProcess& service, std::vector<ClientModel>& clients, std::mt19937& rng) {
  std::atomic<bool> stop{false};
  std::atomic<int> acked{0};
  std::vector<std::thread> writers;
  for (auto& client : clients) {
    writers.emplace_back([&, clientSeed = rng()] { client.run(service, std::mt19937(clientSeed), stop, acked); });
  }
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       acked < kAcksBeforeKill && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (kMostKillDelayMs + 1)));
  service.kill();
  stop = true;
  for (auto& writer : writers) writer.join();
  EXPECT_GE(acked, kAcksBeforeKill);
}

// Findings about the restarted service's snapshot that no single client can make.
std::vector<std::string> sharedFindings(const Snapshot& snapshot, const std::vector<ClientModel>& clients) {
  std::vector<std::string> findings;
  for (const auto& group : snapshot.groups) {
    if (auto defect = groupDefect(group); !defect.empty()) findings.push_back(group.name + ": " + defect);
    if (std::ranges::none_of(clients, [&](const auto& c) { return c.ownsGroup(group); })) {
      findings.push_back("group of no client: " + group.name);
    }
  }
  for (const auto& [key, id] : snapshot.assignments) {
    if (!snapshot.findGroup(id)) findings.push_back("assignment " + key + " names a missing group " + id);
  }
  for (const auto* map : {&snapshot.assignments, &snapshot.notes, &snapshot.schemes}) {
    for (const auto& [key, value] : *map) {
      if (std::ranges::none_of(clients, [&](const auto& c) { return c.ownsKey(key); })) {
        findings.push_back("key of no client: " + key);
      }
    }
  }
  return findings;
}

TEST(CrashSafety, AnsweredWritesSurviveAKillAndNothingIsHalfWritten) {
  const unsigned seed = chooseSeed();
  std::cout << "crash test seed " << seed << " (TAVLO_CRASH_SEED=" << seed << " replays it)\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  TempDir dir;
  letServiceWrite(dir.path());
  const auto dbFile = dir.path() / "tavlo.db";
  std::vector<ClientModel> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back(c);

  std::optional<ServiceProcess> service = ServiceProcess::start(dbFile);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeAndKill(*service, clients, rng);
    service.reset();
    for (const auto& client : clients) {
      for (const auto& refusal : client.refusals()) ADD_FAILURE() << "write refused: " << refusal;
    }
    for (const auto& defect : databaseDefects(dbFile)) ADD_FAILURE() << defect;

    service.emplace(ServiceProcess::start(dbFile));
    auto answer = service->call("GET", "/tavlo");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    auto snapshot = parseSnapshot(answer->body);
    ASSERT_TRUE(snapshot) << answer->body;
    for (const auto& finding : sharedFindings(*snapshot, clients)) ADD_FAILURE() << finding;
    for (auto& client : clients) {
      for (const auto& finding : client.check(*snapshot)) ADD_FAILURE() << finding;
      client.settle(*snapshot);
    }
    ASSERT_FALSE(HasFailure()) << "stopping after the first round with findings";
  }
  service->kill();
}

}  // namespace
}  // namespace tavlo::testing
