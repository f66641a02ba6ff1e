/*
 * Coroutine endpoints that set or clear the group of a rule key. Each parses its body, waits for
 * one store call and answers from its result; an unreadable body ends the coroutine before the
 * store is reached.
 */
#include "handlers/answer.hpp"
#include "handlers/endpoints.hpp"
#include "handlers/requests.hpp"

namespace tavlo::handlers {
namespace {
constexpr std::string_view kParseMessage = "分组归属无法解析";
constexpr std::string_view kInvalidMessage = "分组归属无效";
}  // namespace

Awaitable setAssignment(StoreThread& store, const http::Request& req, http::Response& res) {
  AssignmentRequest in;
  if (!readBody(req, res, in, kParseMessage)) co_return;
  // Capturing by reference works because the coroutine frame keeps `in` alive during the wait.
  auto result = co_await store.run(
      [&](store::Store& s) { return s.SetAssignment(in.ruleKey, in.groupId); });
  answerDone(res, result, kInvalidMessage);
}

Awaitable clearAssignment(StoreThread& store, const http::Request& req, http::Response& res) {
  ClearAssignmentRequest in;
  if (!readBody(req, res, in, kParseMessage)) co_return;
  auto result = co_await store.run([&](store::Store& s) { return s.ClearAssignment(in.ruleKey); });
  answerDone(res, result, kInvalidMessage);
}

}  // namespace tavlo::handlers
