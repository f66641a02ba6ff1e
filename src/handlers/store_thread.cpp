#include "handlers/store_thread.hpp"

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

}  // namespace tavlo::handlers
