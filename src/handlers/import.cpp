#include "handlers/answer.hpp"
#include "handlers/endpoints.hpp"
#include "handlers/requests.hpp"

namespace tavlo::handlers {

Awaitable importAll(StoreThread& store, const http::Request& req, http::Response& res) {
  ImportRequest in;
  if (!readBody(req, res, in, "导入数据无法解析")) co_return;
  auto result = co_await store.run(
      [&](store::Store& s) { return s.Import(in.groups, in.assignments, in.notes); });
  answerDone(res, result, "导入数据无效");
}

}  // namespace tavlo::handlers
