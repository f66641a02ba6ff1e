#pragma once
// The store's own thread. SQLite work (and its fsyncs) never blocks an I/O thread: an
// endpoint awaits a store call, which runs here, one at a time, and resumes the endpoint
// on its connection's executor.
//
// Writes are committed in groups: a write opens a WriteBatch, the writes queued behind it
// join it, and one commit (one sync to disk) then answers all of them. Each is still
// answered only once its change is committed, and a read commits whatever is open before
// it runs, so nobody ever sees a change that is not on disk.
//
// g++ 12 destroys a temporary closure or aggregate in a co_await expression twice: a
// call that owns something (a capture by value with a destructor) is named first and
// moved in, `auto call = [...]; co_await thread.read(std::move(call));`.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "store/write_batch.hpp"

namespace tavlo::store_thread {

class StoreThread {
 public:
  explicit StoreThread(store::Store store);
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Runs a read, call(store), on the store's thread once the writes queued before it are
  // committed; what it throws is thrown here.
  template <class Call>
  boost::asio::awaitable<void> read(Call call) {
    co_await handRead(borrow(call));
  }

  // Runs a write, call(store), which returns its store::Result, and hands that result
  // back once the change is committed; when the commit fails, its error instead. What
  // the call throws is thrown here, and the other writes of its batch are kept.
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
  // A call that lives in the awaiting coroutine's frame until it has run: read and write
  // own their calls, and only a pointer crosses to the store's thread.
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

  // A write that ran in the open batch, waiting for its commit.
  struct Ran;

  boost::asio::awaitable<void> handRead(Borrowed call);
  // Resumes with the commit's error, if the write's change was not kept.
  boost::asio::awaitable<std::error_code> handWrite(Borrowed call);
  void commitBatch();

  store::Store store_;
  // Touched only on the store's thread. The batch ends before the store closes.
  std::optional<store::WriteBatch> batch_;
  std::vector<Ran> committing_;

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tavlo::store_thread
