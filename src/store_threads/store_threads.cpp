#include "store_threads/store_threads.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <system_error>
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

  // `failure` is empty after a success.
  void note(std::error_code failure, const StoreThreads::Log& log) {
    const bool failed = static_cast<bool>(failure);
    if (failed && !failing_ && log) log("store: " + what_ + " failed: " + failure.message() + "; " + retry_);
    failing_ = failed;
  }

 private:
  std::string what_;
  std::string retry_;
  bool failing_ = false;
};

template <class T>
std::error_code failureOf(const store::Result<T>& outcome) {
  return outcome ? std::error_code() : outcome.error();
}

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
    asio::post(writes, [this] { stop(); });
    writeWork.reset();
    writer.join();
    readWork.reset();
    for (std::thread& t : readThreads) t.join();
  }

  // The writer's first job, run while the caller goes on (binding its listener): the
  // connections only reads use, which nothing uses before the service serves, and the
  // folder's sync, which only the first write's answer needs.
  store::Result<void> openTheRest() {
    for (int i = 0; i < options.readers; ++i) {
      auto reader = store::Reader::Open(store);
      if (!reader) return std::unexpected(reader.error());
      readers.push_back(std::move(*reader));
    }
    // Every reader is in place first: each thread keeps the address of its own.
    for (store::Reader& reader : readers) {
      readThreads.emplace_back([this, &reader] {
        threadReader = &reader;
        reads.run();
      });
    }
    // The log a killed process left is checkpointed once the first quiet spell passes.
    awaitQuiet();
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

  // Once the writes are answered, before the next batch: under writes that never pause,
  // the log past its bound is checkpointed after each commit until it starts over.
  void afterCommit() {
    if (!quietAwaited) awaitQuiet();
    if (store.WalPastBound()) boundStreak.note(failureOf(store.Checkpoint()), options.log);
  }

  // Checkpoints the log once a quiet spell (longer after failures) passes without a commit.
  void awaitQuiet() {
    if (stopping) return;
    quietAwaited = true;
    commitsSeen = commits;
    quietTimer.expires_after(options.quiet * retrySpells);
    quietTimer.async_wait([this](const boost::system::error_code&) { quietSpellOver(); });
  }

  void quietSpellOver() {
    quietAwaited = false;
    if (stopping) return;
    // A commit came meanwhile (or is on its way): the writes have not paused yet.
    if (commits != commitsSeen || batchOpen) return awaitQuiet();
    const auto done = store.Checkpoint();
    quietStreak.note(failureOf(done), options.log);
    if (!done) {
      // A failed checkpoint loses nothing: the log keeps every commit. It is tried again
      // even when no more writes come, since until it gets through no commit can start
      // the log over.
      retrySpells = std::min(retrySpells * 2, kLongestRetry);
      return awaitQuiet();
    }
    retrySpells = 1;
    // A read still needed part of the log; reads are short, so the next try copies it.
    if (!*done) awaitQuiet();
  }

  // Queued behind every call already queued; after it, no checkpoint is awaited.
  void stop() {
    stopping = true;
    quietTimer.cancel();
  }

  store::Store store;
  const Options options;
  // Set up by openTheRest on the writer's thread, before any write runs there.
  std::vector<store::Reader> readers;
  std::future<store::Result<void>> restOpened;
  // The commits made: counted on the writer's thread, after each commit and before any
  // write of it is answered; read there by the quiet spells and on any thread by reads.
  std::atomic<std::uint64_t> commits{0};

  // Touched only on the writer's thread.
  bool batchOpen = false;
  std::vector<Ran> committing;
  std::uint64_t commitsSeen = 0;  // when the quiet spell awaited began
  bool quietAwaited = false;
  bool stopping = false;
  int retrySpells = 1;  // quiet spells to wait: more after each failure
  FailureStreak quietStreak{"checkpoint", "trying again after a quiet spell"};
  FailureStreak boundStreak{"bounding the write-ahead log", "trying again after the next commit"};

  asio::io_context writes{1};
  asio::executor_work_guard<asio::io_context::executor_type> writeWork = asio::make_work_guard(writes);
  asio::steady_timer quietTimer{writes};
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
