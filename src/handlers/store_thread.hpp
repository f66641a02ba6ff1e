#pragma once
// The store's own thread. SQLite work (and its fsyncs) never blocks an I/O thread:
// an endpoint awaits a store call, which runs here, one at a time, and resumes the
// endpoint on its connection's executor.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <type_traits>

#include "store/store.hpp"

namespace tavlo::handlers {

class StoreThread {
 public:
  explicit StoreThread(store::Store store);
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Runs call(store) on the store's thread; what it throws is thrown here. The call is
  // borrowed, not copied: it lives in the awaiting coroutine until the call is done.
  template <class Call>
  boost::asio::awaitable<void> run(Call&& call) {
    return hand(Borrowed{&call, [](void* call, store::Store& s) { (*static_cast<std::remove_reference_t<Call>*>(call))(s); }});
  }

 private:
  struct Borrowed {
    void* call;
    void (*invoke)(void* call, store::Store& s);
  };
  boost::asio::awaitable<void> hand(Borrowed call);

  store::Store store_;
  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tavlo::handlers
