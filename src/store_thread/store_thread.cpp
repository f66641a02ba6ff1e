#include "store_thread/store_thread.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "store/write_batch.hpp"

namespace tavlo::store_thread {

namespace asio = boost::asio;

namespace {

// How long the writes must pause before the log is checkpointed: long enough that a run
// of writes shares one checkpoint (two syncs), short enough that the log is mostly
// checkpointed, and so started over, between a client's bursts.
constexpr std::chrono::milliseconds kQuiet{100};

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

// Checkpoints on a thread of its own, once no commit has come for kQuiet.
class QuietCheckpoints {
 public:
  explicit QuietCheckpoints(store::Checkpointer checkpointer)
      : checkpointer_(std::move(checkpointer)), thread_([this] { run(); }) {}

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
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      // Waits until a whole kQuiet passes without a commit.
      std::uint64_t seen;
      do {
        seen = commits_;
        if (wake_.wait_for(lock, kQuiet, [this] { return stopping_; })) return;
      } while (commits_ != seen);
      pending_ = false;
      lock.unlock();
      // A failed or busy checkpoint loses nothing: the log keeps every commit, and the
      // next pause (or the writer's bound) tries again.
      (void)checkpointer_.Checkpoint();
      lock.lock();
    }
  }

  store::Checkpointer checkpointer_;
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
std::exception_ptr StoreThread::Borrowed<Side>::operator()(Side& side) const noexcept {
  try {
    invoke(call, side);
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

// Members are destroyed in reverse: the threads end before the connections they use, and
// the writer's connection closes last.
struct StoreThread::Impl {
  // A write that ran in the open batch, waiting for its commit.
  struct Ran {
    asio::any_io_executor home;
    std::move_only_function<void(std::exception_ptr, std::error_code)> resume;
    std::exception_ptr failure;
  };

  Impl(store::Store s, std::vector<store::Reader> r, store::Checkpointer checkpointer)
      : store(std::move(s)), readers(std::move(r)), checkpoints(std::move(checkpointer)) {}

  ~Impl() {
    writeWork.reset();
    writer.join();
    readWork.reset();
    for (std::thread& t : readThreads) t.join();
  }

  void start() {
    writer = std::thread([this] { writes.run(); });
    for (store::Reader& reader : readers) {
      readThreads.emplace_back([this, &reader] {
        threadReader = &reader;
        reads.run();
      });
    }
  }

  void commitBatch() {
    if (!batch) return;
    const auto committed = batch->commit();
    batch.reset();
    const std::error_code lost = committed ? std::error_code() : committed.error();
    for (Ran& ran : committing) answerOn(ran.home, std::move(ran.resume), ran.failure, lost);
    committing.clear();
    afterCommit();
  }

  // Once the writes are answered.
  void afterCommit() {
    checkpoints.committed();
    // A failed checkpoint loses nothing; the next commit tries again.
    (void)store.BoundWal();
  }

  store::Store store;
  std::vector<store::Reader> readers;
  QuietCheckpoints checkpoints;

  // Touched only on the writer's thread. The batch ends before the store closes.
  std::optional<store::WriteBatch> batch;
  std::vector<Ran> committing;

  asio::io_context writes{1};
  asio::executor_work_guard<asio::io_context::executor_type> writeWork = asio::make_work_guard(writes);
  std::thread writer;
  asio::io_context reads{static_cast<int>(readers.size())};
  asio::executor_work_guard<asio::io_context::executor_type> readWork = asio::make_work_guard(reads);
  std::vector<std::thread> readThreads;
};

store::Result<StoreThread> StoreThread::start(store::Store store, int readerCount) {
  std::vector<store::Reader> readers;
  for (int i = 0; i < readerCount; ++i) {
    auto reader = store::Reader::Open(store);
    if (!reader) return std::unexpected(reader.error());
    readers.push_back(std::move(*reader));
  }
  auto checkpointer = store::Checkpointer::Open(store);
  if (!checkpointer) return std::unexpected(checkpointer.error());
  auto impl = std::make_unique<Impl>(std::move(store), std::move(readers), std::move(*checkpointer));
  impl->start();
  return StoreThread(std::move(impl));
}

StoreThread::StoreThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StoreThread::StoreThread(StoreThread&&) noexcept = default;
StoreThread::~StoreThread() = default;

// A plain post there and a post of the outcome back: no coroutine runs on the store's threads.
asio::awaitable<void> StoreThread::handRead(Borrowed<store::Reader> call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [impl = impl_.get(), call](auto resume) {
        asio::post(impl->reads,
                   [call, resume = std::move(resume)]() mutable { answer(std::move(resume), call(*threadReader)); });
      },
      asio::use_awaitable);
}

asio::awaitable<std::error_code> StoreThread::handWrite(Borrowed<store::Store> call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::error_code)>(
      [impl = impl_.get(), call](auto resume) {
        asio::post(impl->writes, [impl, call, resume = std::move(resume)]() mutable {
          if (!impl->batch) {
            // The commit is queued behind the writes already waiting, which so join this
            // batch. When none can be begun, the write commits on its own.
            if (auto begun = store::WriteBatch::begin(impl->store)) {
              impl->batch.emplace(std::move(*begun));
              asio::post(impl->writes, [impl] { impl->commitBatch(); });
            }
          }
          const std::exception_ptr failure = call(impl->store);
          if (!impl->batch) {
            answer(std::move(resume), failure, std::error_code());
            return impl->afterCommit();
          }
          const asio::any_io_executor home = asio::get_associated_executor(resume);
          impl->committing.push_back({home, std::move(resume), failure});
          // SQLite may roll the batch back by itself (a full disk, an I/O error): the
          // writes in it are lost, and are answered so at once.
          if (!impl->batch->kept()) impl->commitBatch();
        });
      },
      asio::use_awaitable);
}

}  // namespace tavlo::store_thread
