#pragma once
// The store's threads: a writer and readers. SQLite work (and its fsyncs)
// never blocks an I/O thread: an endpoint awaits a store call, which runs on one of these
// threads and resumes the endpoint on its connection's executor.
//
// Writes run on the writer's thread, one at a time, and are committed in groups: a write
// opens a batch (store::Store::BeginBatch), the writes queued behind it join it, and one
// commit (one sync to disk) then answers all of them. Each is answered only once its
// change is committed; none runs outside a batch.
//
// Reads run on the readers' threads, each reader with a read connection of its own, each
// read in one read transaction: a read sees every commit made before it began (so every
// answered write) and nothing of a batch still open, and never waits for a write or its
// sync, nor makes the open batch commit early.
//
// Checkpoints run on the writer's thread and connection, between batches, the one
// connection that writes: once the writes have paused for a quiet spell, and, while the
// log is past its bound (writes that never pause), after each commit once its writes
// are answered. None waits for a reader (store::Store::Checkpoint): a read of an older
// state leaves part of the log uncopied, which a later try copies, and the log starts
// over at a commit once it is copied whole and the reads begun before have ended. So
// the log grows past its bound only while every try finds a read begun before the
// latest commit still going; reads take far less than the time between commits, so
// that ends within a few commits even when reads never pause, and at the latest at the
// next quiet spell. A write that arrives while a checkpoint runs waits for that one
// checkpoint's syncs. A checkpoint the disk fails is tried again, and the first failure
// of each run of them is logged.
//
// g++ 12 destroys a temporary closure or aggregate in a co_await expression twice: a
// call that owns something (a capture by value with a destructor) is named first and
// moved in, `auto call = [...]; co_await storeThreads.read(std::move(call));`.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "store/store.hpp"

namespace tavlo::store_threads {

class StoreThreads {
 public:
  // Takes one line; called from the store's threads.
  using Log = std::function<void(std::string_view)>;
  struct Options {
    int readers = 1;  // read connections, each with a thread of its own
    // How long the writes must pause before the log is checkpointed: long enough that a
    // run of writes shares one checkpoint (two syncs), short enough that the log is
    // mostly checkpointed, and so started over, between a client's bursts.
    std::chrono::milliseconds quiet{100};
    Log log;  // failures of checkpoints, which no request hears of
  };

  // Starts the writer's thread, whose first job opens the read connections beside
  // `store`, starts their threads and syncs the store's folder
  // (store::Store::SyncFolder), while the caller goes on.
  static StoreThreads start(store::Store store, const Options& options);

  StoreThreads(StoreThreads&&) noexcept;
  StoreThreads& operator=(StoreThreads&&) = delete;
  // Store calls already queued still run, the commit of their writes too, so none of
  // them is cut off halfway.
  ~StoreThreads();

  // Waits for that first job, once: its failure, if any. Nothing may be read or written
  // before it has succeeded (reads would wait for readers that never start).
  store::Result<void> ready();

  // How many batches the writer has committed (or tried to): counted after each commit
  // and before any write of it is answered, so a read begun once a write was answered
  // finds the count past the commit that answered it.
  std::uint64_t commits() const;

  // Runs a read, call(reader), on a reader's thread, and hands back what it returns. What
  // the call throws is thrown here.
  template <class Call>
  auto read(Call call) -> boost::asio::awaitable<std::invoke_result_t<Call&, store::Reader&>> {
    std::invoke_result_t<Call&, store::Reader&> result;
    auto job = [&](store::Reader& r) { result = call(r); };
    co_await handRead(borrow<store::Reader>(job));
    co_return result;
  }

  // Runs a write, call(store), which returns its store::Result, and hands that result
  // back once the change is committed; when the commit fails, its error instead. What
  // the call throws is thrown here, and the other writes of its batch are kept.
  template <class Call>
  auto write(Call call) -> boost::asio::awaitable<std::invoke_result_t<Call&, store::Store&>> {
    std::invoke_result_t<Call&, store::Store&> result;
    auto job = [&](store::Store& s) { result = call(s); };
    const std::error_code lost = co_await handWrite(borrow<store::Store>(job));
    // A write that failed changed nothing, and its own error says why.
    if (result && lost) co_return std::unexpected(lost);
    co_return result;
  }

 private:
  // A call that lives in the awaiting coroutine's frame until it has run: read and write
  // own their calls, and only a pointer crosses to the store's threads.
  template <class Side>
  struct Borrowed {
    void* call;
    void (*invoke)(void* call, Side& side);
    // Runs the call; what it throws comes back as the result.
    std::exception_ptr operator()(Side& side) const noexcept;
  };
  struct Impl;
  explicit StoreThreads(std::unique_ptr<Impl> impl);

  template <class Side, class Call>
  static Borrowed<Side> borrow(Call& call) {
    return {&call, [](void* c, Side& side) { (*static_cast<Call*>(c))(side); }};
  }

  boost::asio::awaitable<void> handRead(Borrowed<store::Reader> call);
  // Resumes with the commit's error, if the write's change was not kept.
  boost::asio::awaitable<std::error_code> handWrite(Borrowed<store::Store> call);

  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::store_threads
