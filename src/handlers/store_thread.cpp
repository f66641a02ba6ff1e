#include "handlers/store_thread.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

namespace tavlo::handlers {

StoreThread::StoreThread(store::Store store)
    : store_(std::move(store)),
      work_(boost::asio::make_work_guard(context_)),
      thread_([this] { context_.run(); }) {}

// Store calls already queued still run, so none of them is cut off halfway.
StoreThread::~StoreThread() {
  work_.reset();
  thread_.join();
}

// A plain post there and a post of the outcome back: no coroutine runs on the store's thread.
boost::asio::awaitable<void> StoreThread::hand(Borrowed call) {
  namespace asio = boost::asio;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      [this, call](auto resume) {
        asio::post(context_, [this, call, resume = std::move(resume)]() mutable {
          std::exception_ptr failure;
          try {
            call.invoke(call.call, store_);
          } catch (...) {
            failure = std::current_exception();
          }
          const auto home = asio::get_associated_executor(resume);
          asio::post(home, [resume = std::move(resume), failure]() mutable { std::move(resume)(failure); });
        });
      },
      asio::use_awaitable);
}

}  // namespace tavlo::handlers
