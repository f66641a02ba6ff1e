// The service on a card that fails: syncs, reads and writes that fail, a full card, slow
// syncs. A write is never answered with success unless it is on the disk; the service
// stays up, serves again once the card recovers, and after a power cut and a restart
// every answered write is there and the file is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "power_mount.hpp"
#include "reliability/database_check.hpp"
#include "reliability/snapshot.hpp"
#include "support/child_process.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wal_index.hpp"

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSaveFailed = "{\"error\":\"保存分组数据失败\"}\n";

std::string noteBody(const std::string& key, const std::string& text) {
  return R"({"key":"peer:)" + key + R"(","text":")" + text + "\"}";
}

class FailingCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!remount()) GTEST_SKIP() << skipped_;
    letServiceWrite(dir_.path());
    letServiceWrite(mount_->path());
  }

  bool remount() {
    auto mounted = PowerMount::mount(dir_.path() / "disk", dir_.path() / "mnt");
    if (!mounted) {
      skipped_ = mounted.error();
      return false;
    }
    mount_.emplace(std::move(*mounted));
    return true;
  }

  fs::path dbFile() const { return mount_->path() / "tavlo.db"; }
  void start() { service_.emplace(ServiceProcess::start(dbFile())); }

  // Sets a note; the answer's status, or 0 when none came.
  int setNote(const std::string& key, const std::string& text) {
    auto answer = service_->call("PUT", "/notes", noteBody(key, text));
    if (!answer) return 0;
    if (answer->status == 500) {
      EXPECT_EQ(answer->body, kSaveFailed);
    }
    return answer->status;
  }

  std::optional<Snapshot> snapshot() {
    auto answer = service_->call("GET", "/tavlo");
    if (!answer || answer->status != 200) return std::nullopt;
    return parseSnapshot(answer->body);
  }

  // Waits until the log left at start is checkpointed: from then on checkpoints touch the
  // card only once writes have paused.
  void awaitStartCheckpoint() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!readWalIndex(dbFile()).checkpointed()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the log left at start was never checkpointed";
      std::this_thread::sleep_for(5ms);
    }
  }

  void expectUp() {
    auto health = service_->call("GET", "/healthz");
    ASSERT_TRUE(health) << "the service is gone";
    EXPECT_EQ(health->status, 200);
  }

  // The power goes with the service, the card is mounted again and the service started
  // on what survived: the file is whole, and these are its notes.
  text::TextMap notesAfterACut() {
    service_->process().kill(SIGSTOP);
    mount_->cut();
    service_->kill();
    service_.reset();
    mount_->unmount();
    mount_.reset();
    TempDir copy;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "disk")) {
      fs::copy(entry.path(), copy.path() / entry.path().filename());
    }
    for (const auto& defect : databaseDefects(copy.path() / "tavlo.db")) ADD_FAILURE() << defect;
    if (!remount()) throw std::runtime_error(skipped_);
    start();
    auto after = snapshot();
    EXPECT_TRUE(after) << "the restarted service does not answer";
    return after ? after->notes : text::TextMap{};
  }

  TempDir dir_;
  std::optional<PowerMount> mount_;
  std::optional<ServiceProcess> service_;
  std::string skipped_;
};

// A failed sync drops what it was to write: the writes of that batch are refused, and a
// later write that succeeds still finds everything answered before on the disk.
TEST_F(FailingCard, AFailedSyncIsAnswered500AndNothingAnsweredIsLost) {
  struct Case {
    const char* name;
    const char* fault;
    int refusedWrites;
  } cases[] = {{"once", "fail sync 1", 1}, {"again and again", "fail sync always", 6}};
  start();
  text::TextMap answered;
  ASSERT_EQ(setNote("before", "kept"), 204);
  answered["peer:before"] = "kept";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mount_->command(c.fault));
    // Several clients at once, so that the failing commit carries a batch of writes.
    std::vector<std::future<int>> refused;
    for (int w = 0; w < c.refusedWrites; ++w) {
      refused.push_back(std::async(std::launch::async, [&, w] {
        return setNote(std::string("refused-") + c.name[0] + std::to_string(w), "never answered");
      }));
    }
    int failures = 0;
    for (auto& status : refused) {
      const int got = status.get();
      EXPECT_NE(got / 100, 2) << "a write was answered as saved although its sync failed";
      failures += got == 500;
    }
    EXPECT_GE(failures, 1);
    ASSERT_NO_FATAL_FAILURE(expectUp());
    ASSERT_TRUE(mount_->command("heal"));
    const std::string key = std::string("after-") + c.name[0];
    EXPECT_EQ(setNote(key, "stored"), 204);
    answered["peer:" + key] = "stored";
    auto now = snapshot();
    ASSERT_TRUE(now);
    for (const auto& [note, text] : answered) EXPECT_EQ(now->notes[note], text) << note;
  }
  const text::TextMap after = notesAfterACut();
  for (const auto& [note, text] : answered) {
    auto found = after.find(note);
    EXPECT_TRUE(found != after.end() && found->second == text) << note << " is lost";
  }
}

// A write refused because its sync failed stays refused: it does not come back when the
// service restarts (without a power cut, the kernel still holds what it wrote).
TEST_F(FailingCard, AWriteRefusedForAFailedSyncIsNotThereAfterARestart) {
  start();
  ASSERT_EQ(setNote("kept", "stored"), 204);
  ASSERT_TRUE(mount_->command("fail sync 1"));
  ASSERT_EQ(setNote("refused", "not stored"), 500);
  service_->kill();
  start();
  auto after = snapshot();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->notes, (text::TextMap{{"peer:kept", "stored"}}));
}

// The first read after a start reaches the card: it fails once, the next one succeeds.
TEST_F(FailingCard, AFailedReadIsAnswered500AndTheNextReadSucceeds) {
  start();
  ASSERT_EQ(setNote("stored", "read back"), 204);
  // A new process: its cache is empty, so the snapshot has to read the card.
  service_->kill();
  start();
  // The failed read is the snapshot's, not the start's checkpoint's.
  ASSERT_NO_FATAL_FAILURE(awaitStartCheckpoint());
  ASSERT_TRUE(mount_->command("fail read 1"));
  auto failed = service_->call("GET", "/tavlo");
  ASSERT_TRUE(failed) << "the service is gone";
  EXPECT_EQ(failed->status, 500);
  auto next = snapshot();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->notes["peer:stored"], "read back");
}

TEST_F(FailingCard, AFullCardIsAnswered500AndWritesSucceedOnceThereIsRoom) {
  start();
  ASSERT_EQ(setNote("before", "kept"), 204);
  ASSERT_TRUE(mount_->command("fail write always nospace"));
  for (int w = 0; w < 3; ++w) EXPECT_EQ(setNote("full-" + std::to_string(w), "no room"), 500);
  ASSERT_NO_FATAL_FAILURE(expectUp());
  auto during = snapshot();
  ASSERT_TRUE(during);
  EXPECT_EQ(during->notes, (text::TextMap{{"peer:before", "kept"}}));
  ASSERT_TRUE(mount_->command("heal"));
  EXPECT_EQ(setNote("after", "stored"), 204);
  EXPECT_EQ(notesAfterACut(), (text::TextMap{{"peer:after", "stored"}, {"peer:before", "kept"}}));
}

// While writes wait for a slow card, the health endpoint and the probe answer: they never
// wait behind a sync. Each sync takes longer than the probe's own time limit (2 s), so a
// probe that waited for the writer would fail.
TEST_F(FailingCard, SlowSyncsLeaveTheHealthProbeAnswering) {
  start();
  // Nothing but the writer syncs from here on: the checkpoint after start is done, and
  // the next one waits for the writes to pause.
  ASSERT_NO_FATAL_FAILURE(awaitStartCheckpoint());
  ASSERT_TRUE(mount_->command("slow 3000"));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::atomic<bool> writing{true};
  std::jthread writer([&] {
    for (int w = 0; w < 2; ++w) EXPECT_EQ(setNote("slow-" + std::to_string(w), "stored"), 204);
    writing = false;
  });
  // The writer's thread is in the first write's sync.
  while (mount_->slowedSyncs() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no write reached its sync";
    std::this_thread::sleep_for(1ms);
  }
  ChildProcess probe = ChildProcess::start(
      TAVLO_BINARY, {.args = {"health"}, .env = {{"TAVLO_ADDR", "127.0.0.1:" + std::to_string(service_->port())}}});
  auto health = service_->call("GET", "/healthz");
  const auto probeStatus = probe.waitExit(30s);
  const bool stillWriting = writing;
  writer.join();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(probeStatus, 0);
  EXPECT_TRUE(stillWriting) << "two writes of three seconds or more each ended before the probes answered";
}

// SQLite syncs the folder once, after it creates the journal, and ignores that sync's
// failure: the store syncs the folder itself when it opens, and refuses to start when it
// cannot, so that no answered write lives in a file whose name may vanish.
TEST_F(FailingCard, TheFolderIsSyncedAtStartAndAFailureThereStopsTheService) {
  ASSERT_TRUE(mount_->command("fail dirsync always"));
  ChildProcess refused = ChildProcess::start(
      TAVLO_BINARY, {.args = {}, .env = {{"TAVLO_DB", dbFile().string()}, {"TAVLO_ADDR", "127.0.0.1:0"}}});
  EXPECT_EQ(refused.waitExit(30s), 1);
  EXPECT_NE(refused.stderrText().find("disk I/O error"), std::string::npos) << refused.stderrText();

  ASSERT_TRUE(mount_->command("heal"));
  start();
  ASSERT_TRUE(mount_->command("fail dirsync always"));
  ASSERT_EQ(setNote("answered", "kept"), 204);
  EXPECT_EQ(notesAfterACut(), (text::TextMap{{"peer:answered", "kept"}}));
}

}  // namespace
}  // namespace tavlo::testing
