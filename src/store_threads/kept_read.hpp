#pragma once
// The bytes of one read, kept until the next commit: between two commits every read of
// the whole state gives the same bytes, so one read serves them all.
//
// Kept bytes are tagged with the commit count (StoreThreads::commits) taken on the
// reader's thread just before the read began: the read shows every commit up to that
// count. They are current while the count has not moved past their tag. The writer
// counts each commit before it answers any write of it, so bytes read before a write
// was answered are stale by the time anyone hears of that write; bytes whose read a
// commit overtook carry the count from before that commit, and are stale at once.
//
// After a commit the first get() reads anew; the get()s that come while that read runs
// and want no later commit share it. A failed read is handed to those who shared it
// and kept by no one. At most one set of bytes is kept (and one read under way); the
// stale ones go when the next read begins, or once the last answer sending them is
// done with them.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "store_threads/store_threads.hpp"

namespace tavlo::store_threads {

class KeptRead {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  // Writes the read's bytes into `out` (empty on entry), on a reader's thread.
  using Build = std::function<store::Result<void>(store::Reader& reader, std::string& out)>;

  // `threads` must outlive this.
  KeptRead(StoreThreads& threads, Build build) : threads_(threads), build_(std::move(build)) {}
  KeptRead(const KeptRead&) = delete;
  KeptRead& operator=(const KeptRead&) = delete;

  // The kept bytes if no commit has come since their read began, else none.
  Bytes current() const;

  // Bytes that show every commit made before this call: the kept ones, those of a read
  // under way that began after the last commit, or those of a new read. What the build
  // throws is thrown to everyone who shared that read.
  boost::asio::awaitable<store::Result<Bytes>> get();

 private:
  // One read under way, and who waits for it besides the coroutine that runs it.
  struct Pending {
    using Resume = std::move_only_function<void(std::exception_ptr, store::Result<Bytes>)>;
    std::uint64_t wanted;  // the commit count when it was asked for: it shows at least that
    bool done = false;
    std::exception_ptr thrown;
    store::Result<Bytes> outcome;
    std::vector<Resume> waiters;
  };

  // Runs the read for `pending` (which the caller holds) and hands its outcome to
  // everyone waiting.
  boost::asio::awaitable<store::Result<Bytes>> run(Pending& pending);
  // Waits for `pending`, which another coroutine runs.
  boost::asio::awaitable<store::Result<Bytes>> join(std::shared_ptr<Pending> pending);
  // Keeps a good outcome unless newer bytes are kept; wakes the waiters.
  void finish(Pending& pending, std::uint64_t readAt);

  StoreThreads& threads_;
  const Build build_;
  mutable std::mutex mutex_;
  Bytes kept_;
  std::uint64_t keptAt_ = 0;
  std::shared_ptr<Pending> pending_;
};

}  // namespace tavlo::store_threads
