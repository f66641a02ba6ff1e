#include "store_thread/store_thread.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

namespace tavlo::store_thread {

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
          commitBatch();
          answer(std::move(resume), call(store_));
        });
      },
      asio::use_awaitable);
}

asio::awaitable<std::error_code> StoreThread::handWrite(Borrowed call) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::error_code)>(
      [this, call](auto resume) {
        asio::post(context_, [this, call, resume = std::move(resume)]() mutable {
          if (!batch_) {
            // The commit is queued behind the writes already waiting, which so join this
            // batch. When none can be begun, the write commits on its own.
            if (auto begun = store::WriteBatch::begin(store_)) {
              batch_.emplace(std::move(*begun));
              asio::post(context_, [this] { commitBatch(); });
            }
          }
          const std::exception_ptr failure = call(store_);
          if (!batch_) return answer(std::move(resume), failure, std::error_code());
          const asio::any_io_executor home = asio::get_associated_executor(resume);
          committing_.push_back({home, std::move(resume), failure});
          // SQLite may roll the batch back by itself (a full disk, an I/O error): the
          // writes in it are lost, and are answered so at once.
          if (!batch_->kept()) commitBatch();
        });
      },
      asio::use_awaitable);
}

void StoreThread::commitBatch() {
  if (!batch_) return;
  const auto committed = batch_->commit();
  batch_.reset();
  const std::error_code lost = committed ? std::error_code() : committed.error();
  for (Ran& ran : committing_) answerOn(ran.home, std::move(ran.resume), ran.failure, lost);
  committing_.clear();
}

}  // namespace tavlo::store_thread
