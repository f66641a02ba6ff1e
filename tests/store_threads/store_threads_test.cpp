// The store's threads commit the writes queued together in one batch, yet answer each
// only once its change is on disk; a write that fails, a batch SQLite rolls back or one
// that cannot begin, is answered as a failure; reads run beside the writer, see every
// answered write and nothing uncommitted, and wait for no write; what a store call throws
// reaches the coroutine that awaits it; only the writer's connection writes or
// checkpoints, the log is checkpointed once the writes pause and cut back to its bound
// under writes that never pause, a read held open holds back no write, and a checkpoint
// the disk keeps refusing is tried again and heard of once.
#include "store_threads/store_threads.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/connection_spy.hpp"
#include "support/database_file_faults.hpp"
#include "support/raw_db.hpp"
#include "support/tavlo_value.hpp"
#include "support/temp_dir.hpp"
#include "support/wal_index.hpp"

namespace tavlo::store_threads {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tavlo::testing::RawDb;

class StoreThreadsTest : public ::testing::Test {
 protected:
  StoreThreadsTest() {
    restart(options(2, 100ms));
    committed_.emplace(path());
  }

  static StoreThreads::Options options(int readers, std::chrono::milliseconds quiet) {
    return {.readers = readers, .quiet = quiet, .log = {}};
  }

  // Starts the threads afresh on the file, with `options` and the test's log; `opened`
  // runs between the store's opening and the threads' start.
  void restart(StoreThreads::Options options, const std::function<void()>& opened = {}) {
    thread_.reset();
    auto store = store::Store::Open(path());
    ASSERT_TRUE(store);
    if (opened) opened();
    options.log = [this](std::string_view line) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(line);
    };
    thread_.emplace(StoreThreads::start(std::move(*store), options));
    ASSERT_TRUE(thread_->ready());
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  std::string path() const { return (dir_.path() / "tavlo.db").string(); }
  std::uintmax_t walBytes() const { return std::filesystem::file_size(path() + "-wal"); }
  tavlo::testing::WalIndex wal() const { return tavlo::testing::readWalIndex(path()); }

  // Whether `condition` comes true within a bound far beyond what it needs.
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Writes `count` notes through the writer, one after the other, each answered.
  void writeNotes(const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) startNote(prefix + std::to_string(i), std::string(150, 'n'));
    io_.run();
    io_.restart();
  }

  // Another connection to the file: it sees only what is committed.
  bool noteOnDisk(const std::string& key) {
    return committed_->count("notes WHERE note_key = '" + key + "'") == 1;
  }

  // Runs `body` as a coroutine of the test's; what it throws is kept in `failure`.
  void start(std::function<asio::awaitable<void>()> body, std::exception_ptr* failure = nullptr) {
    asio::co_spawn(io_, std::move(body), [failure](std::exception_ptr e) {
      if (failure) *failure = e;
    });
  }

  // The notes a read through the store's readers sees.
  asio::awaitable<text::TextMap> readNotes() {
    auto state = co_await thread_->read([](store::Reader& r) { return tavlo::testing::readTavlo(r); });
    EXPECT_TRUE(state);
    co_return state ? state->notes : text::TextMap{};
  }

  // Starts a write; once answered, records its result, whether its note was on disk by
  // then, and whether a read begun after the answer saw it.
  void startNote(std::string key, std::string text) {
    const std::size_t slot = answers_.size();
    answers_.emplace_back();
    start([this, slot, key, text]() -> asio::awaitable<void> {
      answers_[slot].result = co_await thread_->write([&](store::Store& s) { return s.SetNote(key, text); });
      answers_[slot].answered = true;
      answers_[slot].onDisk = noteOnDisk(key);
      answers_[slot].readAfter = (co_await readNotes()).contains(key);
      answers_[slot].done = true;
    });
  }

  // A write that holds the writer's thread, once it runs, until it is released.
  struct Hold {
    std::promise<void> held;
    std::promise<void> release;
  };
  Hold& queueHold() {
    Hold& hold = *holds_.emplace_back(std::make_unique<Hold>());
    start([this, &hold, gate = hold.release.get_future().share()]() -> asio::awaitable<void> {
      auto wait = [&hold, gate](store::Store&) -> store::Result<void> {
        hold.held.set_value();
        gate.wait();
        return {};
      };
      (void)co_await thread_->write(std::move(wait));
    });
    io_.poll();
    return hold;
  }

  // Runs everything started in between on the writer's thread after everything started
  // before it, in one batch: the writer's thread waits until the calls are queued.
  void queueTogether(const std::function<void()>& queue) {
    Hold& hold = queueHold();
    hold.held.get_future().wait();
    queue();
    io_.poll();
    hold.release.set_value();
    io_.run();
  }

  // Runs the io_context until `done` holds; the writer's thread may be held meanwhile.
  void runUntil(const bool& done) {
    while (!done) io_.run_one();
  }

  // The same within a bound far beyond what it needs (by default 30 s from now): whether
  // `done` came to hold.
  bool runUntilEventually(const bool& done, std::chrono::steady_clock::time_point deadline = {}) {
    if (deadline == std::chrono::steady_clock::time_point{}) deadline = std::chrono::steady_clock::now() + 30s;
    while (!done && std::chrono::steady_clock::now() < deadline) io_.run_one_for(5ms);
    // Out of work, the io_context stops: ready for what the test starts next.
    io_.restart();
    return done;
  }

  // The log's bound in bytes, in the file's own page size.
  std::uintmax_t boundBytes() {
    return static_cast<std::uintmax_t>(store::kWalBoundPages) *
               (std::stoll(committed_->rows("PRAGMA page_size")[0][0]) + 24) + 32;
  }

  struct Answer {
    bool answered = false;
    store::Result<void> result;
    bool onDisk = false;
    bool readAfter = false;
    bool done = false;  // readAfter known too
  };

  tavlo::testing::TempDir dir_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  asio::io_context io_;
  std::vector<Answer> answers_;
  std::vector<std::unique_ptr<Hold>> holds_;
  std::optional<RawDb> committed_;
  // Last, so ended first: the store's threads may still post answers to `io_` and use the holds.
  std::optional<StoreThreads> thread_;
};

TEST_F(StoreThreadsTest, WritesQueuedTogetherAreEachAnsweredOnlyOnceOnDiskAndReadAfterwards) {
  queueTogether([&] {
    for (int i = 0; i < 20; ++i) startNote("peer:" + std::to_string(i), "note");
  });
  ASSERT_EQ(answers_.size(), 20u);
  for (const Answer& a : answers_) {
    EXPECT_TRUE(a.result);
    EXPECT_TRUE(a.onDisk);
    EXPECT_TRUE(a.readAfter);
  }
}

// While a batch is open, and even while the writer's thread is stuck, a read answers at
// once, with what was committed before and none of the open batch's writes.
TEST_F(StoreThreadsTest, ReadsNeitherWaitForNorSeeAnOpenBatch) {
  startNote("peer:committed", "before");
  io_.run();
  io_.restart();
  ASSERT_TRUE(answers_[0].result);

  // The note opens a batch and queues its commit behind what is already queued: the
  // second hold, which so keeps the batch open.
  Hold& first = queueHold();
  first.held.get_future().wait();
  startNote("peer:open", "in the open batch");
  Hold& second = queueHold();
  first.release.set_value();
  second.held.get_future().wait();
  std::optional<text::TextMap> seen;
  bool read = false;
  start([&]() -> asio::awaitable<void> {
    seen = co_await readNotes();
    read = true;
  });
  runUntil(read);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (text::TextMap{{"peer:committed", "before"}}));
  EXPECT_FALSE(answers_[1].answered);
  EXPECT_FALSE(noteOnDisk("peer:open"));

  second.release.set_value();
  io_.run();
  EXPECT_TRUE(answers_[1].result && answers_[1].onDisk && answers_[1].readAfter);
}

TEST_F(StoreThreadsTest, FailedWriteAmongQueuedWritesFailsAlone) {
  queueTogether([&] {
    startNote("peer:a", "kept");
    startNote("bad key", "refused");
    startNote("peer:b", "kept");
  });
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_TRUE(answers_[0].result && answers_[0].onDisk && answers_[0].readAfter);
  ASSERT_FALSE(answers_[1].result);
  EXPECT_EQ(answers_[1].result.error(), store::Errc::invalid);
  EXPECT_TRUE(answers_[2].result && answers_[2].onDisk && answers_[2].readAfter);
}

TEST_F(StoreThreadsTest, WritesOfABatchSQLiteRolledBackAreAnsweredAsFailedAndNeverRead) {
  // RAISE(ROLLBACK) ends the whole transaction, as SQLite itself may after a full disk.
  committed_->exec(
      "CREATE TRIGGER doom BEFORE INSERT ON notes WHEN NEW.note_key = 'peer:doomed' "
      "BEGIN SELECT RAISE(ROLLBACK, 'doomed'); END");
  queueTogether([&] {
    startNote("peer:a", "lost with the batch");
    startNote("peer:doomed", "rolls back");
    startNote("peer:b", "in the next batch");
  });
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_FALSE(answers_[0].result);
  EXPECT_FALSE(answers_[0].onDisk || answers_[0].readAfter);
  EXPECT_FALSE(answers_[1].result);
  EXPECT_FALSE(answers_[1].readAfter);
  EXPECT_TRUE(answers_[2].result && answers_[2].onDisk && answers_[2].readAfter);
}

// A store call that throws: the coroutine awaiting it gets the exception, and the writes
// sharing its batch are committed and answered as usual.
TEST_F(StoreThreadsTest, WhatACallThrowsReachesItsAwaiterAlone) {
  struct Case {
    const char* what;
    bool write;
    bool batched;  // queued together with writes before and after it
  };
  const Case cases[] = {
      {"a read", false, false},
      {"a lone write", true, false},
      {"a write inside a batch", true, true},
      {"a read beside a batch", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answers_.clear();
    committed_->exec("DELETE FROM notes");
    std::exception_ptr thrown;
    const auto startThrowing = [&] {
      start(
          [&]() -> asio::awaitable<void> {
            if (c.write) {
              (void)co_await thread_->write(
                  [](store::Store&) -> store::Result<void> { throw std::runtime_error("call failed"); });
            } else {
              (void)co_await thread_->read([](store::Reader&) -> int { throw std::runtime_error("call failed"); });
            }
          },
          &thrown);
    };
    if (c.batched) {
      queueTogether([&] {
        startNote("peer:before", "kept");
        startThrowing();
        startNote("peer:after", "kept");
      });
    } else {
      startThrowing();
      io_.run();
    }
    io_.restart();

    ASSERT_TRUE(thrown);
    EXPECT_THROW(std::rethrow_exception(thrown), std::runtime_error);
    for (const Answer& a : answers_) {
      EXPECT_TRUE(a.result);
      EXPECT_TRUE(a.onDisk);
    }
    EXPECT_EQ(answers_.size(), c.batched ? 2u : 0u);
  }
}

// A transaction left open on the writer (by a failure, say) would hold every write made
// in it uncommitted: a write that cannot begin a batch is answered with the reason, never
// as saved.
TEST_F(StoreThreadsTest, AWriteThatCannotBeginABatchIsAnsweredWithTheReason) {
  tavlo::testing::ConnectionSpy spy;
  restart(options(1, 100ms), [&] { tavlo::testing::execOn(spy.connections().front(), "BEGIN"); });
  startNote("peer:a", "never committed");
  io_.run();
  ASSERT_TRUE(answers_[0].answered);
  EXPECT_FALSE(answers_[0].result) << "answered as saved inside a transaction nobody commits";
  EXPECT_FALSE(answers_[0].onDisk);
}

// The read connections open on the writer's thread while the service binds its listener:
// a failure there must still fail the start.
TEST_F(StoreThreadsTest, ConnectionsThatCannotOpenFailTheStart) {
  thread_.reset();
  auto store = store::Store::Open(path());
  ASSERT_TRUE(store);
  ASSERT_FALSE(store->Close());
  StoreThreads threads = StoreThreads::start(std::move(*store), options(1, 100ms));
  EXPECT_FALSE(threads.ready());
}

// Once the writes pause, the log is copied into the file, so that the next commit writes
// it from its start instead of growing it: after every pause, not only the first.
TEST_F(StoreThreadsTest, APauseInTheWritesCheckpointsTheLog) {
  for (const std::string round : {"first", "second"}) {
    SCOPED_TRACE(round);
    writeNotes("peer:" + round, 40);
    ASSERT_TRUE(eventually([&] { return wal().checkpointed(); })) << "the log was never checkpointed";
  }
  const auto before = walBytes();
  writeNotes("peer:after", 1);
  EXPECT_EQ(walBytes(), before);
  EXPECT_LE(wal().frames, 3u);
}

// Writes that never pause leave no quiet spell: the writer cuts the log back to its bound
// itself, after the batch that crossed it and before the next write.
TEST_F(StoreThreadsTest, WritesThatNeverPauseKeepTheLogWithinItsBound) {
  restart(options(1, std::chrono::hours(1)));
  const auto bound = boundBytes();
  // The first hold keeps the writer until the large write is queued, the second until the
  // note is queued behind the large write's commit.
  Hold& first = queueHold();
  first.held.get_future().wait();
  start([this]() -> asio::awaitable<void> {
    auto large = [](store::Store& s) -> store::Result<void> {
      for (int i = 0; i < 20000; ++i) {
        if (auto set = s.SetNote("peer:" + std::to_string(i), std::string(200, 'x')); !set) return set;
      }
      return {};
    };
    EXPECT_TRUE(co_await thread_->write(std::move(large)));
  });
  io_.poll();
  Hold& second = queueHold();
  first.release.set_value();
  second.held.get_future().wait();
  startNote("peer:next", "right behind");
  io_.poll();
  second.release.set_value();
  io_.run();
  ASSERT_TRUE(answers_[0].result && answers_[0].onDisk);
  EXPECT_LE(walBytes(), bound);
  EXPECT_LE(wal().frames, 3u);
  EXPECT_TRUE(logLines().empty());
}

// Only the writer's connection may write or checkpoint the file (two connections that do
// can corrupt it with the SQLite releases we link): every other connection the store's
// threads open is read-only, through start, reads, writes and checkpoints.
TEST_F(StoreThreadsTest, TheStoreOpensExactlyOneReadWriteConnection) {
  tavlo::testing::ConnectionSpy spy;
  constexpr int kReaders = 3;
  restart(options(kReaders, 10ms));
  writeNotes("peer:", 5);
  ASSERT_TRUE(eventually([&] { return wal().checkpointed(); }));
  for (const Answer& a : answers_) EXPECT_TRUE(a.result && a.readAfter);

  const auto opened = spy.connections();
  EXPECT_EQ(opened.size(), 1u + kReaders) << "the writer and the readers, nothing else";
  int readWrite = 0;
  for (sqlite3* db : opened) readWrite += sqlite3_db_readonly(db, "main") == 0 ? 1 : 0;
  EXPECT_EQ(readWrite, 1);
}

// A read stuck inside its read transaction, one of the store's own readers, while the
// writes push the log past its bound: no write waits for it, nothing is logged (a log
// that cannot be copied whole is no failure), and once the read ends the log is copied
// and the next commit starts it over.
TEST_F(StoreThreadsTest, AReadHeldOpenHoldsBackNoWriteAndTheLogStartsOverOnceItEnds) {
  // Holds its read transaction open after the first of its reads, until let go.
  struct HeldRead final : store::SnapshotVisitor {
    std::promise<void> reading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool let = false;  // the test's thread only
    void letGo() {
      if (!std::exchange(let, true)) release.set_value();
    }
    void begin(Section section) override {
      if (section != Section::assignments) return;
      reading.set_value();
      released.wait();
    }
    void group(const store::GroupView&) override {}
    void entry(std::string_view, std::string_view) override {}
  };
  writeNotes("peer:before", 1);
  // Shared with the read, which may outlast the test's body when a check fails.
  const auto held = std::make_shared<HeldRead>();
  // Lets the read go on every path out, so that the store's threads can end.
  const struct LetGo {
    HeldRead& read;
    ~LetGo() { read.letGo(); }
  } letGo{*held};
  auto reading = held->reading.get_future();
  bool readDone = false;
  start([&]() -> asio::awaitable<void> {
    auto read = [held](store::Reader& r) { return r.ReadSnapshot(*held); };
    EXPECT_TRUE(co_await thread_->read(std::move(read)));
    readDone = true;
  });
  io_.poll();
  reading.wait();

  bool largeDone = false;
  start([&]() -> asio::awaitable<void> {
    auto large = [](store::Store& s) -> store::Result<void> {
      for (int i = 0; i < 20000; ++i) {
        if (auto set = s.SetNote("peer:" + std::to_string(i), std::string(200, 'x')); !set) return set;
      }
      return {};
    };
    EXPECT_TRUE(co_await thread_->write(std::move(large)));
    largeDone = true;
  });
  ASSERT_TRUE(runUntilEventually(largeDone)) << "the write past the bound was not answered";
  // Each of these commits finds the log past its bound and the read in the way. They need
  // milliseconds; a writer that waited out a busy timeout (5 s) for the read at each of
  // them would not be through by the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int i = 0; i < 12; ++i) {
    startNote("peer:next-" + std::to_string(i), "beside the held read");
    ASSERT_TRUE(runUntilEventually(answers_.back().done, deadline)) << "write " << i << " waited for the read";
    EXPECT_TRUE(answers_.back().result && answers_.back().onDisk && answers_.back().readAfter);
  }
  // The read really kept the log from starting over.
  EXPECT_GT(wal().frames, static_cast<std::uint32_t>(store::kWalBoundPages));
  EXPECT_FALSE(readDone);
  EXPECT_TRUE(logLines().empty()) << logLines().front();

  held->letGo();
  ASSERT_TRUE(runUntilEventually(readDone));
  ASSERT_TRUE(eventually([&] { return wal().checkpointed(); })) << "the log was never copied after the read";
  writeNotes("peer:after", 1);
  EXPECT_LE(wal().frames, 3u);
  EXPECT_LE(walBytes(), boundBytes());
  EXPECT_TRUE(logLines().empty()) << logLines().front();
}

// A read of an older state keeps the checkpoint from copying the whole log: that is no
// failure, and goes unlogged, but the checkpoint is tried again, even with no more writes
// coming, until the log is copied.
TEST_F(StoreThreadsTest, ACheckpointAReadHoldsBackIsTriedAgainUntilItGetsThroughUnlogged) {
  restart(options(1, 10ms));
  RawDb older(path(), RawDb::Access::readOnly);
  older.exec("BEGIN");
  older.count("notes");
  writeNotes("peer:", 5);
  // Time for a few tries while the read holds on.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(wal().checkpointed());
  older.exec("COMMIT");
  ASSERT_TRUE(eventually([&] { return wal().checkpointed(); }));
  EXPECT_TRUE(logLines().empty()) << logLines().front();
}

// A checkpoint the disk refuses loses nothing: the writes are answered as before, and it
// is tried again, even with no more writes coming, until it gets through; each run of
// failures is logged once.
TEST_F(StoreThreadsTest, ACheckpointTheDiskRefusesIsTriedAgainAndLoggedOncePerRun) {
  tavlo::testing::DatabaseFileFaults disk;
  restart(options(1, 10ms));
  ASSERT_TRUE(eventually([&] { return wal().checkpointed(); }));
  for (std::size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    disk.refuse(true);
    const int refusedBefore = disk.refused();
    answers_.clear();
    writeNotes("peer:" + std::to_string(run) + "-", 5);
    for (const Answer& a : answers_) EXPECT_TRUE(a.result && a.onDisk);
    ASSERT_TRUE(eventually([&] { return logLines().size() == run; }));
    EXPECT_NE(logLines().back().find("checkpoint failed: disk I/O error"), std::string::npos) << logLines().back();
    ASSERT_TRUE(eventually([&] { return disk.refused() >= refusedBefore + 3; })) << "not tried again";
    disk.refuse(false);
    ASSERT_TRUE(eventually([&] { return wal().checkpointed(); }));
    EXPECT_EQ(logLines().size(), run);
  }
  // Its connections close before the disk goes.
  thread_.reset();
}

}  // namespace
}  // namespace tavlo::store_threads
