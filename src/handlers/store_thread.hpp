#pragma once
// The store's own thread. SQLite work (and its fsyncs) never blocks an I/O thread:
// an endpoint awaits a store call, which runs here, one at a time, and resumes the
// endpoint on its connection's executor.
//
// Writes are committed in groups: a write opens a shared transaction, the writes queued
// behind it join it, and one commit (one sync to disk) then answers all of them. Each
// is still answered only once its change is committed, and a read commits whatever is
// open before it runs, so nobody ever sees a change that is not on disk.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "store/store.hpp"

namespace tavlo::handlers {

class StoreThread {
 public:
  explicit StoreThread(store::Store store);
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Runs a read, call(store), on the store's thread; what it throws is thrown here. The
  // call is borrowed, not copied: it lives in the awaiting coroutine until it is done.
  template <class Call>
  boost::asio::awaitable<void> read(Call&& call) {
    return handRead(borrow(call));
  }

  // Runs a write, call(store), which returns its store::Result, and hands that result
  // back once the change is committed; when the commit fails, its error instead.
  template <class Call>
  auto write(Call call) -> boost::asio::awaitable<std::invoke_result_t<Call&, store::Store&>> {
    std::invoke_result_t<Call&, store::Store&> result;
    auto job = [&](store::Store& s) { result = call(s); };
    const std::error_code lost = co_await handWrite(borrow(job));
    // A write that failed changed nothing, and its own error says why.
    if (result && lost) co_return std::unexpected(lost);
    co_return result;
  }

 private:
  struct Borrowed {
    void* call;
    void (*invoke)(void* call, store::Store& s);
    // Runs the call; what it throws comes back as the result.
    std::exception_ptr operator()(store::Store& s) const noexcept;
  };
  template <class Call>
  static Borrowed borrow(Call& call) {
    return {&call, [](void* c, store::Store& s) { (*static_cast<Call*>(c))(s); }};
  }

  // A write that ran in the open shared transaction, waiting for its commit.
  struct Ran;

  boost::asio::awaitable<void> handRead(Borrowed call);
  // Resumes with the commit's error, if the write's change was not kept.
  boost::asio::awaitable<std::error_code> handWrite(Borrowed call);
  void commitWrites();

  store::Store store_;
  // Touched only on the store's thread.
  bool writesOpen_ = false;
  std::vector<Ran> committing_;

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tavlo::handlers
