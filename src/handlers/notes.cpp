/*
 * Stores one note from a request body.
 */
#include "handlers/answer.hpp"
#include "handlers/endpoints.hpp"
#include "handlers/requests.hpp"

namespace tavlo::handlers {

Awaitable setNote(StoreThread& store, const http::Request& req, http::Response& res) {
  NoteRequest in;
  if (!readBody(req, res, in, "设备备注无法解析")) co_return;
  // The lambda refers to `in`, which this coroutine's frame keeps alive across the await.
  auto result = co_await store.run([&](store::Store& s) { return s.SetNote(in.key, in.text); });
  answerDone(res, result, "设备备注无效");
}

}  // namespace tavlo::handlers
