#pragma once
// GET /healthz: reports only that the process serves HTTP; the store is not touched.
#include "http/message.hpp"

namespace tavlo::handlers {

void health(http::Response& res);

}  // namespace tavlo::handlers
