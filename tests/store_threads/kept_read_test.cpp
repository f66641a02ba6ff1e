// A kept read answers until the next commit and never after it: a write answered is in
// every get() that follows; a read that a commit overtook is not kept as current, nor
// shared with a get() that came after the commit; get()s for the same commit share one
// read; a read that failed or threw reaches everyone who shared it and is not kept.
#include "store_threads/kept_read.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/tavlo_value.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::store_threads {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class KeptReadTest : public ::testing::Test {
 protected:
  // How one read (counted from 1) ends, once it has read the notes.
  struct Gate {
    std::promise<void> reached;  // the read is done with its read transaction
    std::promise<void> open;     // and may hand its bytes back
  };
  enum class Ending { bytes, error, thrown };

  KeptReadTest() {
    auto store = store::Store::Open((dir_.path() / "tavlo.db").string());
    EXPECT_TRUE(store);
    // Two readers: a read may run while another one is held.
    threads_.emplace(StoreThreads::start(std::move(*store), {.readers = 2, .quiet = 100ms, .log = {}}));
    EXPECT_TRUE(threads_->ready());
    kept_.emplace(*threads_, [this](store::Reader& r, std::string& out) { return build(r, out); });
  }

  // The notes' keys, "key;" each, as the reader sees them.
  store::Result<void> build(store::Reader& r, std::string& out) {
    auto state = tavlo::testing::readTavlo(r);
    if (!state) return std::unexpected(state.error());
    for (const auto& [key, text] : state->notes) out += key + ";";
    const int read = ++reads_;
    if (auto gate = gates_.find(read); gate != gates_.end()) {
      gate->second.reached.set_value();
      gate->second.open.get_future().wait();
    }
    if (auto ending = endings_.find(read); ending != endings_.end()) {
      if (ending->second == Ending::thrown) throw std::runtime_error("read failed");
      if (ending->second == Ending::error) return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    return {};
  }

  // Holds read number `read` once it has read, until `open`ed.
  Gate& hold(int read) { return gates_[read]; }

  struct Got {
    bool done = false;
    store::Result<KeptRead::Bytes> outcome;
    std::exception_ptr thrown;
  };
  // Starts a get(); its outcome lands in the slot once done.
  Got& startGet() {
    Got& got = *gots_.emplace_back(std::make_unique<Got>());
    asio::co_spawn(
        io_,
        [this, &got]() -> asio::awaitable<void> {
          got.outcome = co_await kept_->get();
          got.done = true;
        },
        [&got](std::exception_ptr e) {
          got.thrown = e;
          got.done = true;
        });
    io_.poll();
    return got;
  }
  void runUntil(const std::vector<Got*>& gots) {
    for (Got* got : gots) {
      while (!got->done) io_.run_one();
    }
  }
  std::string getNow() {
    Got& got = startGet();
    runUntil({&got});
    EXPECT_TRUE(got.outcome && *got.outcome);
    return got.outcome && *got.outcome ? **got.outcome : "<failed>";
  }

  void writeNote(const std::string& key) {
    bool answered = false;
    asio::co_spawn(
        io_,
        [this, key, &answered]() -> asio::awaitable<void> {
          EXPECT_TRUE(co_await threads_->write([&](store::Store& s) { return s.SetNote(key, "n"); }));
          answered = true;
        },
        asio::detached);
    while (!answered) io_.run_one();
  }

  tavlo::testing::TempDir dir_;
  asio::io_context io_;
  // Runs out of work whenever everything waits on the store's threads: kept from stopping.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::atomic<int> reads_{0};
  std::map<int, Gate> gates_;        // set up before the reads they hold
  std::map<int, Ending> endings_;    // likewise
  std::vector<std::unique_ptr<Got>> gots_;
  std::optional<StoreThreads> threads_;
  std::optional<KeptRead> kept_;  // last: ended before the threads it reads on
};

TEST_F(KeptReadTest, AWriteAnsweredIsInEveryGetAfterIt) {
  EXPECT_EQ(getNow(), "");
  EXPECT_EQ(getNow(), "");
  EXPECT_EQ(reads_, 1) << "read again with no commit in between";
  ASSERT_TRUE(kept_->current());
  for (const std::string key : {"peer:a", "peer:b"}) {
    writeNote(key);
    EXPECT_FALSE(kept_->current()) << "still current once " << key << " was answered";
    EXPECT_NE(getNow().find(key + ";"), std::string::npos);
  }
  EXPECT_EQ(reads_, 3);
}

// A read that began before a commit and ended after it answers the get()s that asked
// before the commit, and nobody after it: neither a get() that comes while it still
// runs nor one that comes once it is done.
TEST_F(KeptReadTest, AReadACommitOvertookAnswersNoGetAfterTheCommit) {
  for (const bool askedMeanwhile : {false, true}) {
    SCOPED_TRACE(askedMeanwhile ? "a get asked while the overtaken read runs" : "a get asked after it");
    const std::string key = askedMeanwhile ? "peer:meanwhile" : "peer:after";
    writeNote(askedMeanwhile ? "peer:round-2" : "peer:round-1");
    ASSERT_FALSE(kept_->current()) << "the last round's bytes outlived a commit";
    Gate& gate = hold(reads_ + 1);
    Got& before = startGet();
    gate.reached.get_future().wait();
    writeNote(key);
    Got* meanwhile = askedMeanwhile ? &startGet() : nullptr;
    gate.open.set_value();
    runUntil({&before});
    ASSERT_TRUE(before.outcome && *before.outcome);
    EXPECT_EQ((*before.outcome)->find(key + ";"), std::string::npos) << "the held read saw the later commit";
    if (meanwhile) {
      runUntil({meanwhile});
      ASSERT_TRUE(meanwhile->outcome && *meanwhile->outcome);
      EXPECT_NE((*meanwhile->outcome)->find(key + ";"), std::string::npos) << **meanwhile->outcome;
    }
    const auto current = kept_->current();
    EXPECT_TRUE(!current || current->find(key + ";") != std::string::npos) << "the overtaken read is kept as current";
    EXPECT_NE(getNow().find(key + ";"), std::string::npos);
  }
}

TEST_F(KeptReadTest, GetsForTheSameCommitShareOneRead) {
  writeNote("peer:a");
  Gate& gate = hold(1);
  std::vector<Got*> gots{&startGet()};
  gate.reached.get_future().wait();
  for (int i = 0; i < 4; ++i) gots.push_back(&startGet());
  gate.open.set_value();
  runUntil(gots);
  EXPECT_EQ(reads_, 1);
  for (Got* got : gots) {
    ASSERT_TRUE(got->outcome && *got->outcome);
    EXPECT_EQ(*got->outcome, *gots.front()->outcome) << "not the same bytes";
    EXPECT_EQ(**got->outcome, "peer:a;");
  }
}

// Everyone who shared a read that failed hears of it; the next get() reads again.
TEST_F(KeptReadTest, AFailedReadReachesWhoSharedItAndIsNotKept) {
  for (const Ending ending : {Ending::error, Ending::thrown}) {
    SCOPED_TRACE(ending == Ending::error ? "an error" : "an exception");
    writeNote(ending == Ending::error ? "peer:a" : "peer:b");
    ASSERT_FALSE(kept_->current()) << "kept bytes outlived a commit";
    const int failing = reads_ + 1;
    endings_[failing] = ending;
    Gate& gate = hold(failing);
    Got& first = startGet();
    gate.reached.get_future().wait();
    Got& second = startGet();
    gate.open.set_value();
    runUntil({&first, &second});
    for (Got* got : {&first, &second}) {
      if (ending == Ending::thrown) {
        EXPECT_TRUE(got->thrown);
      } else {
        ASSERT_FALSE(got->thrown);
        ASSERT_FALSE(got->outcome);
        EXPECT_EQ(got->outcome.error(), std::errc::io_error);
      }
    }
    EXPECT_FALSE(kept_->current());
    EXPECT_EQ(getNow(), ending == Ending::error ? "peer:a;" : "peer:a;peer:b;");
    EXPECT_EQ(reads_, failing + 1);
  }
}

}  // namespace
}  // namespace tavlo::store_threads
