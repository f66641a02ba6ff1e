#pragma once
#include "handlers/store_thread.hpp"
#include "http/handler.hpp"

namespace tavlo::handlers {

// The service's whole HTTP handler: the route table inside the no-store wrapper.
// `store` must outlive the handler.
http::Handler newHandler(StoreThread& store);

}  // namespace tavlo::handlers
