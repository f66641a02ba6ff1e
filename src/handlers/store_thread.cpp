#include "handlers/store_thread.hpp"

namespace tavlo::handlers {

StoreThread::StoreThread(store::Store store)
    : store_(std::move(store)),
      work_(boost::asio::make_work_guard(context_)),
      thread_([this] { context_.run(); }) {}

StoreThread::~StoreThread() {
  work_.reset();
  context_.stop();
  thread_.join();
}

}  // namespace tavlo::handlers
