// The store's thread commits the writes queued together in one batch, yet answers each
// only once its change is on disk; a read queued behind writes runs once they are
// committed; a write that fails, or a batch SQLite rolls back, is answered as a failure;
// and what a store call throws reaches the coroutine that awaits it.
#include "store_thread/store_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/raw_db.hpp"
#include "support/tavlo_value.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::store_thread {
namespace {

namespace asio = boost::asio;
using tavlo::testing::RawDb;

class StoreThreadTest : public ::testing::Test {
 protected:
  StoreThreadTest() {
    auto opened = store::Store::Open(path());
    EXPECT_TRUE(opened);
    if (opened) thread_.emplace(std::move(*opened));
    committed_.emplace(path());
  }

  std::string path() const { return (dir_.path() / "tavlo.db").string(); }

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

  // Starts a write; once answered, records its result and whether its note was on disk by then.
  void startNote(std::string key, std::string text) {
    const std::size_t slot = answers_.size();
    answers_.emplace_back();
    start([this, slot, key, text]() -> asio::awaitable<void> {
      answers_[slot].result = co_await thread_->write([&](store::Store& s) { return s.SetNote(key, text); });
      answers_[slot].onDisk = noteOnDisk(key);
    });
  }

  // Runs everything started in between on the store's thread after everything started
  // before it: the store's thread waits until the calls are queued behind each other.
  void queueTogether(const std::function<void()>& queue) {
    std::promise<void> release;
    start([this, gate = release.get_future().share()]() -> asio::awaitable<void> {
      auto wait = [gate](store::Store&) { gate.wait(); };
      co_await thread_->read(std::move(wait));
    });
    io_.poll();
    queue();
    io_.poll();
    release.set_value();
    io_.run();
  }

  struct Answer {
    store::Result<void> result;
    bool onDisk = false;
  };

  tavlo::testing::TempDir dir_;
  std::optional<StoreThread> thread_;
  std::optional<RawDb> committed_;
  asio::io_context io_;
  std::vector<Answer> answers_;
};

TEST_F(StoreThreadTest, WritesQueuedTogetherAreEachAnsweredOnlyOnceOnDisk) {
  std::optional<store::Tavlo> readAfter;
  std::int64_t onDiskDuringRead = -1;
  RawDb lookedAtDuringRead(path());  // used on the store's thread only
  queueTogether([&] {
    for (int i = 0; i < 20; ++i) startNote("peer:" + std::to_string(i), "note");
    start([&]() -> asio::awaitable<void> {
      co_await thread_->read([&](store::Store& s) {
        // Looked at from the other connection while the read runs: the writes queued
        // before it are committed, not only visible to the store's own connection.
        onDiskDuringRead = lookedAtDuringRead.count("notes");
        auto state = tavlo::testing::readTavlo(s);
        if (state) readAfter = std::move(*state);
      });
    });
  });
  for (const Answer& a : answers_) {
    EXPECT_TRUE(a.result);
    EXPECT_TRUE(a.onDisk);
  }
  EXPECT_EQ(onDiskDuringRead, 20);
  ASSERT_TRUE(readAfter);
  EXPECT_EQ(readAfter->notes.size(), 20u);
}

TEST_F(StoreThreadTest, FailedWriteAmongQueuedWritesFailsAlone) {
  queueTogether([&] {
    startNote("peer:a", "kept");
    startNote("bad key", "refused");
    startNote("peer:b", "kept");
  });
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_TRUE(answers_[0].result && answers_[0].onDisk);
  ASSERT_FALSE(answers_[1].result);
  EXPECT_EQ(answers_[1].result.error(), store::Errc::invalid);
  EXPECT_TRUE(answers_[2].result && answers_[2].onDisk);
}

TEST_F(StoreThreadTest, WritesOfABatchSQLiteRolledBackAreAnsweredAsFailed) {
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
  EXPECT_FALSE(answers_[0].onDisk);
  EXPECT_FALSE(answers_[1].result);
  EXPECT_TRUE(answers_[2].result && answers_[2].onDisk);
}

// A store call that throws: the coroutine awaiting it gets the exception, and the writes
// sharing its batch are committed and answered as usual.
TEST_F(StoreThreadTest, WhatACallThrowsReachesItsAwaiterAlone) {
  struct Case {
    const char* what;
    bool write;
    bool batched;  // queued together with writes before and after it
  };
  const Case cases[] = {
      {"a read", false, false},
      {"a lone write", true, false},
      {"a write inside a batch", true, true},
      {"a read behind writes", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answers_.clear();
    committed_->exec("DELETE FROM notes");
    std::exception_ptr thrown;
    const auto startThrowing = [&] {
      start(
          [&]() -> asio::awaitable<void> {
            const auto fail = [](store::Store&) -> store::Result<void> { throw std::runtime_error("call failed"); };
            if (c.write) {
              (void)co_await thread_->write(fail);
            } else {
              co_await thread_->read([&](store::Store& s) { (void)fail(s); });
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

}  // namespace
}  // namespace tavlo::store_thread
