#include "handlers/answer.hpp"
#include "handlers/endpoints.hpp"

namespace tavlo::handlers {

Awaitable snapshot(StoreThread& store, http::Response& res) {
  auto tavlo = co_await store.run([](store::Store& s) { return s.Tavlo(); });
  if (!tavlo) {
    store::writeStoreError(res, tavlo.error(), "");
    co_return;
  }
  json::writeJSON(res, 200, *tavlo);
}

}  // namespace tavlo::handlers
