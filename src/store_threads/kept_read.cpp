#include "store_threads/kept_read.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace tavlo::store_threads {

namespace asio = boost::asio;

KeptRead::Bytes KeptRead::current() const {
  const std::uint64_t now = threads_.commits();
  std::lock_guard lock(mutex_);
  return kept_ && keptAt_ >= now ? kept_ : Bytes();
}

asio::awaitable<store::Result<KeptRead::Bytes>> KeptRead::get() {
  const std::uint64_t now = threads_.commits();
  // Every outcome goes through this one named value of the coroutine's own type: with
  // g++ 12, a Bytes converted in co_return, or a choice between two co_awaits, released
  // its bytes once too often.
  store::Result<Bytes> outcome;
  std::shared_ptr<Pending> pending;
  bool mine = false;
  {
    std::lock_guard lock(mutex_);
    if (kept_ && keptAt_ >= now) {
      outcome = kept_;
    } else {
      kept_.reset();  // stale: nobody is answered with it any more
      // A read asked for before the last commit may not show it.
      mine = !pending_ || pending_->wanted < now;
      if (mine) pending_ = std::make_shared<Pending>(now);
      pending = pending_;
    }
  }
  if (!pending) co_return outcome;
  if (mine) {
    outcome = co_await run(*pending);
  } else {
    outcome = co_await join(std::move(pending));
  }
  co_return outcome;
}

asio::awaitable<store::Result<KeptRead::Bytes>> KeptRead::run(Pending& pending) {
  std::uint64_t readAt = 0;
  auto read = [this, &readAt](store::Reader& r) -> store::Result<Bytes> {
    // Taken before the read transaction begins: the read shows every commit counted so
    // far, and perhaps later ones, never fewer.
    readAt = threads_.commits();
    std::string out;
    if (auto built = build_(r, out); !built) return std::unexpected(built.error());
    return std::make_shared<const std::string>(std::move(out));
  };
  store::Result<Bytes> outcome;
  try {
    outcome = co_await threads_.read(std::move(read));
  } catch (...) {
    pending.thrown = std::current_exception();
  }
  pending.outcome = outcome;
  finish(pending, readAt);
  if (pending.thrown) std::rethrow_exception(pending.thrown);
  co_return outcome;
}

asio::awaitable<store::Result<KeptRead::Bytes>> KeptRead::join(std::shared_ptr<Pending> pending) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, store::Result<Bytes>)>(
      [this, pending](auto handler) {
        const asio::any_io_executor home = asio::get_associated_executor(handler);
        // Each waiter resumes on its own connection's executor.
        Pending::Resume resume = [home, handler = std::move(handler)](std::exception_ptr thrown,
                                                                      store::Result<Bytes> outcome) mutable {
          asio::post(home, [handler = std::move(handler), thrown, outcome = std::move(outcome)]() mutable {
            std::move(handler)(thrown, std::move(outcome));
          });
        };
        std::unique_lock lock(mutex_);
        if (!pending->done) {
          pending->waiters.push_back(std::move(resume));
          return;
        }
        lock.unlock();
        resume(pending->thrown, pending->outcome);
      },
      asio::use_awaitable);
}

void KeptRead::finish(Pending& pending, std::uint64_t readAt) {
  std::vector<Pending::Resume> waiters;
  {
    std::lock_guard lock(mutex_);
    pending.done = true;
    // A read that a later one overtook does not replace the later one's bytes.
    if (!pending.thrown && pending.outcome && (!kept_ || keptAt_ < readAt)) {
      kept_ = *pending.outcome;
      keptAt_ = readAt;
    }
    if (pending_.get() == &pending) pending_.reset();
    waiters.swap(pending.waiters);
  }
  for (Pending::Resume& resume : waiters) resume(pending.thrown, pending.outcome);
}

}  // namespace tavlo::store_threads
