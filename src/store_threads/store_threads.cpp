#include "store_threads/store_threads.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlo::store_threads {

namespace asio = boost::asio;

namespace {

// A checkpoint that failed is tried again after a quiet spell, each time twice as long
// as the last, up to this many quiet spells.
constexpr int kLongestRetry = 64;

// The read connection of the reader's thread that runs the read.
thread_local store::Reader* threadReader = nullptr;

// Hands the outcome back to the awaiting coroutine, on its own executor.
template <class Resume, class... Outcome>
void answerOn(const asio::any_io_executor& home, Resume resume, Outcome... outcome) {
  asio::post(home, [resume = std::move(resume), outcome...]() mutable { std::move(resume)(outcome...); });
}

template <class Resume, class... Outcome>
void answer(Resume resume, Outcome... outcome) {
  const asio::any_io_executor home = asio::get_associated_executor(resume);
  answerOn(home, std::move(resume), outcome...);
}

// The first failure of each run of failures, as a log line with its reason: a store that
// keeps failing is heard once, not on every try.
class FailureStreak {
 public:
  FailureStreak(std::string what, std::string retry) : what_(std::move(what)), retry_(std::move(retry)) {}

  void note(const store::Result<void>& outcome, const StoreThreads::Log& log) {
    const bool failed = !outcome;
    if (failed && !failing_ && log) log("store: " + what_ + " failed: " + outcome.error().message() + "; " + retry_);
    failing_ = failed;
  }

 private:
  std::string what_;
  std::string retry_;
  bool failing_ = false;
};

// Checkpoints on a thread of its own, once no commit has come for a quiet spell.
class QuietCheckpoints {
 public:
  QuietCheckpoints(store::Checkpointer checkpointer, std::chrono::milliseconds quiet, StoreThreads::Log log)
      : checkpointer_(std::move(checkpointer)), quiet_(quiet), log_(std::move(log)), thread_([this] { run(); }) {}

  ~QuietCheckpoints() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // After each commit, on the writer's thread: wakes the checkpointer only when it sleeps.
  void committed() {
    std::lock_guard lock(mutex_);
    ++commits_;
    if (!pending_) {
      pending_ = true;
      wake_.notify_one();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    int spells = 1;  // quiet spells to wait: more after each failure
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      // Waits until the spell passes without a commit.
      std::uint64_t seen;
      do {
        seen = commits_;
        if (wake_.wait_for(lock, quiet_ * spells, [this] { return stopping_; })) return;
      } while (commits_ != seen);
      pending_ = false;
      lock.unlock();
      // A failed or busy checkpoint loses nothing: the log keeps every commit. It is tried
      // again even when no more writes come, since until it succeeds no commit can start
      // the log over.
      const auto done = checkpointer_.Checkpoint();
      streak_.note(done, log_);
      lock.lock();
      if (done) {
        spells = 1;
      } else {
        pending_ = true;
        spells = std::min(spells * 2, kLongestRetry);
      }
    }
  }

  store::Checkpointer checkpointer_;
  const std::chrono::milliseconds quiet_;
  const StoreThreads::Log log_;
  FailureStreak streak_{"checkpoint", "trying again after a quiet spell"};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t commits_ = 0;
  // Commits since the last checkpoint began. The log a killed process left is
  // checkpointed at start.
  bool pending_ = true;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace

template <class Side>
std::exception_ptr StoreThreads::Borrowed<Side>::operator()(Side& side) const noexcept {
  try {
    invoke(call, side);
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

// Members are destroyed in reverse: the threads end before the connections they use, and
// the writer's connection closes last.
struct StoreThreads::Impl {
  // A write that ran in the open batch, waiting for its commit.
  struct Ran {
    asio::any_io_executor home;
    std::move_only_function<void(std::exception_ptr, std::error_code)> resume;
    std::exception_ptr failure;
  };

  Impl(store::Store s, const Options& options)
      : store(std::move(s)), options(options), reads(options.readers) {}

  ~Impl() {
    writeWork.reset();
    writer.join();
    readWork.reset();
    for (std::thread& t : readThreads) t.join();
  }

  // The writer's first job, run while the caller goes on (binding its listener): the
  // connections only reads and checkpoints use, which nothing uses before the service
  // serves, and the folder's sync, which only the first write's answer needs.
  store::Result<void> openTheRest() {
    for (int i = 0; i < options.readers; ++i) {
      auto reader = store::Reader::Open(store);
      if (!reader) return std::unexpected(reader.error());
      readers.push_back(std::move(*reader));
    }
    auto checkpointer = store::Checkpointer::Open(store);
    if (!checkpointer) return std::unexpected(checkpointer.error());
    checkpoints.emplace(std::move(*checkpointer), options.quiet, options.log);
    // Every reader is in place first: each thread keeps the address of its own.
    for (store::Reader& reader : readers) {
      readThreads.emplace_back([this, &reader] {
        threadReader = &reader;
        reads.run();
      });
    }
    return store.SyncFolder();
  }

  void commitBatch() {
    if (!batchOpen) return;
    const auto committed = store.CommitBatch();
    batchOpen = false;
    commits.fetch_add(1, std::memory_order_release);
    const std::error_code lost = committed ? std::error_code() : committed.error();
    for (Ran& ran : committing) answerOn(ran.home, std::move(ran.resume), ran.failure, lost);
    committing.clear();
    afterCommit();
  }

  // Once the writes are answered.
  void afterCommit() {
    checkpoints->committed();
    // A failed or busy checkpoint loses nothing; while the log stays past its bound, the
    // next commit tries again.
    boundStreak.note(store.BoundWal(), options.log);
  }

  store::Store store;
  const Options options;
  // Set up by openTheRest on the writer's thread, before any write runs there.
  std::vector<store::Reader> readers;
  std::optional<QuietCheckpoints> checkpoints;
  std::future<store::Result<void>> restOpened;
  // Read on any thread; counted on the writer's.
  std::atomic<std::uint64_t> commits{0};

  // Touched only on the writer's thread.
  bool batchOpen = false;
  std::vector<Ran> committing;
  FailureStreak boundStreak{"bounding the write-ahead log", "trying again after the next commit"};

  asio::io_context writes{1};
  asio::executor_work_guard<asio::io_context::executor_type> writeWork = asio::make_work_guard(writes);
  std::thread writer;
  asio::io_context reads;
  asio::executor_work_guard<asio::io_context::executor_type> readWork = asio::make_work_guard(reads);
  std::vector<std::thread> readThreads;
};

StoreThreads StoreThreads::start(store::Store store, const Options& options) {
  auto impl = std::make_unique<Impl>(std::move(store), options);
  std::promise<store::Result<void>> opened;
  impl->restOpened = opened.get_future();
  asio::post(impl->writes, [impl = impl.get(), opened = std::move(opened)]() mutable {
    opened.set_value(impl->openTheRest());
  });
  impl->writer = std::thread([impl = impl.get()] { impl->writes.run(); });
  return StoreThreads(std::move(impl));
}

StoreThreads::StoreThreads(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StoreThreads::StoreThreads(StoreThreads&&) noexcept = default;
StoreThreads::~StoreThreads() = default;

store::Result<void> StoreThreads::ready() { return impl_->restOpened.get(); }

std::uint64_t StoreThreads::commits() const { return impl_->commits.load(std::memory_order_acquire); }

// A plain post there and a post of the outcome back: no coroutine runs on the store's threads.
asio::awaitable<void> StoreThreads::handRead(Borrowed<store::Reader> call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [impl = impl_.get(), call](auto resume) {
        asio::post(impl->reads,
                   [call, resume = std::move(resume)]() mutable { answer(std::move(resume), call(*threadReader)); });
      },
      asio::use_awaitable);
}

asio::awaitable<std::error_code> StoreThreads::handWrite(Borrowed<store::Store> call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::error_code)>(
      [impl = impl_.get(), call](auto resume) {
        asio::post(impl->writes, [impl, call, resume = std::move(resume)]() mutable {
          if (!impl->batchOpen) {
            // Nothing runs outside a batch, where nobody would commit it: a write that
            // finds none and cannot begin one is answered with the reason.
            if (auto begun = impl->store.BeginBatch(); !begun) {
              return answer(std::move(resume), std::exception_ptr(), begun.error());
            }
            impl->batchOpen = true;
            // The commit is queued behind the writes already waiting, which so join this batch.
            asio::post(impl->writes, [impl] { impl->commitBatch(); });
          }
          const std::exception_ptr failure = call(impl->store);
          const asio::any_io_executor home = asio::get_associated_executor(resume);
          impl->committing.push_back({home, std::move(resume), failure});
          // SQLite may roll the batch back by itself (a full disk, an I/O error): the
          // writes in it are lost, and are answered so at once.
          if (!impl->store.BatchKept()) impl->commitBatch();
        });
      },
      asio::use_awaitable);
}

}  // namespace tavlo::store_threads
