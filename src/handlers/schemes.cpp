#include "handlers/answer.hpp"
#include "handlers/endpoints.hpp"
#include "handlers/requests.hpp"

namespace tavlo::handlers {

// One invalid message for both a bad scheme and a bad rule key.
Awaitable setScheme(StoreThread& store, const http::Request& req, http::Response& res) {
  SchemeRequest in;
  if (!readBody(req, res, in, "访问方式无法解析")) co_return;
  auto result =
      co_await store.run([&](store::Store& s) { return s.SetScheme(in.ruleKey, in.scheme); });
  answerDone(res, result, "访问方式只能是 HTTP 或 HTTPS");
}

}  // namespace tavlo::handlers
