#pragma once
// The store's own thread. SQLite work (and its fsyncs) never blocks an I/O thread:
// an endpoint awaits a store call, which runs here, one at a time, and resumes the
// endpoint on its connection's executor with the result.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <thread>
#include <type_traits>
#include <utility>

#include "store/store.hpp"

namespace tavlo::handlers {

class StoreThread {
 public:
  explicit StoreThread(store::Store store);
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Runs call(store) on the store's thread.
  template <class Call>
  auto run(Call call) -> boost::asio::awaitable<std::invoke_result_t<Call&, store::Store&>> {
    using Result = std::invoke_result_t<Call&, store::Store&>;
    co_return co_await boost::asio::co_spawn(
        context_,
        [this, call = std::move(call)]() mutable -> boost::asio::awaitable<Result> {
          co_return call(store_);
        },
        boost::asio::use_awaitable);
  }

 private:
  store::Store store_;
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tavlo::handlers
