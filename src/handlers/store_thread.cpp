#include "handlers/store_thread.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

namespace tavlo::handlers {

namespace asio = boost::asio;

struct StoreThread::Ran {
  asio::any_io_executor home;
  std::move_only_function<void(std::exception_ptr, std::error_code)> resume;
  std::exception_ptr failure;
};

namespace {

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

}  // namespace

StoreThread::StoreThread(store::Store store)
    : store_(std::move(store)),
      work_(asio::make_work_guard(context_)),
      thread_([this] { context_.run(); }) {}

// Store calls already queued still run, the commit of their writes too, so none of
// them is cut off halfway.
StoreThread::~StoreThread() {
  work_.reset();
  thread_.join();
}

std::exception_ptr StoreThread::Borrowed::operator()(store::Store& s) const noexcept {
  try {
    invoke(call, s);
  } catch (...) {
    return std::current_exception();
  }
  return {};
}

// A plain post there and a post of the outcome back: no coroutine runs on the store's thread.
asio::awaitable<void> StoreThread::handRead(Borrowed call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [this, call](auto resume) {
        asio::post(context_, [this, call, resume = std::move(resume)]() mutable {
          commitWrites();
          answer(std::move(resume), call(store_));
        });
      },
      asio::use_awaitable);
}

asio::awaitable<std::error_code> StoreThread::handWrite(Borrowed call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::error_code)>(
      [this, call](auto resume) {
        asio::post(context_, [this, call, resume = std::move(resume)]() mutable {
          if (!writesOpen_) {
            // The commit is queued behind the writes already waiting, which so join this
            // transaction. When none can be begun, the write commits on its own.
            writesOpen_ = store_.BeginWrites().has_value();
            if (writesOpen_) asio::post(context_, [this] { commitWrites(); });
          }
          const std::exception_ptr failure = call(store_);
          if (!writesOpen_) return answer(std::move(resume), failure, std::error_code());
          const asio::any_io_executor home = asio::get_associated_executor(resume);
          committing_.push_back({home, std::move(resume), failure});
          // SQLite may roll the shared transaction back by itself (a full disk, an I/O
          // error): the writes in it are lost, and are answered so at once.
          if (!store_.WritesKept()) commitWrites();
        });
      },
      asio::use_awaitable);
}

void StoreThread::commitWrites() {
  if (!writesOpen_) return;
  writesOpen_ = false;
  const auto committed = store_.CommitWrites();
  const std::error_code lost = committed ? std::error_code() : committed.error();
  for (Ran& ran : committing_) answerOn(ran.home, std::move(ran.resume), ran.failure, lost);
  committing_.clear();
}

}  // namespace tavlo::handlers
