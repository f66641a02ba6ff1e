#include "handlers/answer.hpp"
#include "handlers/endpoints.hpp"
#include "handlers/requests.hpp"

namespace tavlo::handlers {

Awaitable createGroup(StoreThread& store, const http::Request& req, http::Response& res) {
  store::GroupInput input;
  if (!readBody(req, res, input, "分组数据无法解析")) co_return;
  auto group = co_await store.run([&](store::Store& s) { return s.CreateGroup(input); });
  if (!group) {
    store::writeStoreError(res, group.error(), "分组需要名称和 1 到 65535 的起始端口");
    co_return;
  }
  json::writeJSON(res, 201, *group);
}

Awaitable deleteGroup(StoreThread& store, std::string id, http::Response& res) {
  auto result = co_await store.run([&](store::Store& s) { return s.DeleteGroup(id); });
  answerDone(res, result, "");
}

}  // namespace tavlo::handlers
