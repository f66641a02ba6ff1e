// The store's thread commits the writes queued together in one transaction, yet answers
// each only once its change is on disk; a read queued behind writes sees them all; and a
// write that fails, or a shared transaction SQLite rolls back, is answered as a failure.
#include "handlers/store_thread.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavlo::handlers {
namespace {

namespace asio = boost::asio;

// Another connection to the file: it sees only what is committed.
class Committed {
 public:
  explicit Committed(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Committed() { sqlite3_close(db_); }
  Committed(const Committed&) = delete;
  Committed& operator=(const Committed&) = delete;

  void exec(const char* sql) { EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  bool hasNote(const std::string& key) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT 1 FROM notes WHERE note_key = ?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return found;
  }

 private:
  sqlite3* db_ = nullptr;
};

class StoreThreadTest : public ::testing::Test {
 protected:
  StoreThreadTest() {
    auto opened = store::Store::Open(path());
    EXPECT_TRUE(opened);
    if (opened) thread_.emplace(std::move(*opened));
    committed_.emplace(path());
  }

  std::string path() const { return (dir_.path() / "tavlo.db").string(); }

  // Starts a write; once answered, records its result and whether its note was on disk by then.
  void startNote(std::string key, std::string text) {
    const std::size_t slot = answers_.size();
    answers_.emplace_back();
    asio::co_spawn(
        io_,
        [this, slot, key, text]() -> asio::awaitable<void> {
          answers_[slot].result =
              co_await thread_->write([&](store::Store& s) { return s.SetNote(key, text); });
          answers_[slot].onDisk = committed_->hasNote(key);
        },
        asio::detached);
  }

  // Runs everything started in between on the store's thread after everything started
  // before it: the store's thread waits until the writes are queued behind each other.
  void queueTogether(const std::function<void()>& start) {
    std::promise<void> release;
    // The store's thread borrows the call: it lives here until everything has run.
    auto hold = [gate = release.get_future()](store::Store&) { gate.wait(); };
    asio::co_spawn(io_, thread_->read(hold), asio::detached);
    io_.poll();
    start();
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
  std::optional<Committed> committed_;
  asio::io_context io_;
  std::vector<Answer> answers_;
};

TEST_F(StoreThreadTest, WritesQueuedTogetherAreEachAnsweredOnlyOnceOnDisk) {
  std::optional<store::Tavlo> readAfter;
  queueTogether([&] {
    for (int i = 0; i < 20; ++i) startNote("peer:" + std::to_string(i), "note");
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          co_await thread_->read([&](store::Store& s) {
            auto state = s.Tavlo();
            if (state) readAfter = std::move(*state);
          });
        },
        asio::detached);
  });
  for (const Answer& a : answers_) {
    EXPECT_TRUE(a.result);
    EXPECT_TRUE(a.onDisk);
  }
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

TEST_F(StoreThreadTest, WritesOfASharedTransactionSQLiteRolledBackAreAnsweredAsFailed) {
  // RAISE(ROLLBACK) ends the whole transaction, as SQLite itself may after a full disk.
  committed_->exec(
      "CREATE TRIGGER doom BEFORE INSERT ON notes WHEN NEW.note_key = 'peer:doomed' "
      "BEGIN SELECT RAISE(ROLLBACK, 'doomed'); END");
  queueTogether([&] {
    startNote("peer:a", "lost with the transaction");
    startNote("peer:doomed", "rolls back");
    startNote("peer:b", "in the next transaction");
  });
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_FALSE(answers_[0].result);
  EXPECT_FALSE(answers_[0].onDisk);
  EXPECT_FALSE(answers_[1].result);
  EXPECT_TRUE(answers_[2].result && answers_[2].onDisk);
}

}  // namespace
}  // namespace tavlo::handlers
