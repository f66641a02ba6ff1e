#pragma once
#include "http/handler.hpp"
#include "store_thread/store_thread.hpp"

namespace tavlo::handlers {

// The service's whole HTTP handler: the route table inside the no-store wrapper.
// `storeThread` must outlive the handler.
http::Handler newHandler(store_thread::StoreThread& storeThread);

}  // namespace tavlo::handlers
