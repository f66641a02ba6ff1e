#include "handlers/endpoints.hpp"
#include "json/json_write.hpp"

namespace tavlo::handlers {

// Reports only that the process serves HTTP: the store is not touched.
Awaitable health(http::Response& res) {
  json::writeJSON(res, 200, json::StatusBody{"ok"});
  co_return;
}

}  // namespace tavlo::handlers
