#include "handlers/endpoints.hpp"

#include <atomic>

#include "handlers/answers.hpp"
#include "handlers/requests.hpp"

namespace tavlo::handlers {
namespace {

// 204 without a body on success.
void answerDone(http::Response& res, const store::Result<void>& result, std::string_view invalidMessage) {
  if (result) {
    res.status = 204;
  } else {
    writeStoreError(res, result.error(), invalidMessage);
  }
}

// The size of the last snapshot answer: a new answer buffer starts that large, so that
// writing the snapshot does not grow it step by step. The writer wants room for the
// longest escaping of the text it is writing, so a little more goes on top.
std::atomic<std::size_t> lastSnapshotSize{0};
constexpr std::size_t kSnapshotSlack = 8 * 1024;

}  // namespace

// Reports only that the process serves HTTP: the store is not touched.
void health(http::Response& res) { writeJSON(res, 200, StatusBody{"ok"}); }

Awaitable snapshot(StoreThread& store, http::Response& res) {
  beginJSON(res, 200);
  res.body.reserve(lastSnapshotSize.load(std::memory_order_relaxed) + kSnapshotSlack);
  store::Result<void> read;
  // The rows are written where they lie in SQLite's buffers, on the store's thread;
  // this connection waits for the answer meanwhile.
  co_await store.read([&](store::Store& s) {
    json::Writer writer(res.body);
    SnapshotWriter out(writer);
    read = s.Tavlo(out);
    if (read) out.finish();
  });
  if (!read) {
    writeStoreError(res, read.error(), "");
    co_return;
  }
  res.body.push_back('\n');
  lastSnapshotSize.store(res.body.size(), std::memory_order_relaxed);
}

Awaitable createGroup(StoreThread& store, const http::Request& req, http::Response& res) {
  store::GroupInput input;
  if (!parseBody(req, res, input, "分组数据无法解析")) co_return;
  const auto group = co_await store.write([&](store::Store& s) { return s.CreateGroup(input); });
  if (!group) {
    writeStoreError(res, group.error(), "分组需要名称和 1 到 65535 的起始端口");
    co_return;
  }
  writeJSON(res, 201, *group);
}

Awaitable deleteGroup(StoreThread& store, std::string id, http::Response& res) {
  const auto result = co_await store.write([&](store::Store& s) { return s.DeleteGroup(id); });
  answerDone(res, result, "");
}

Awaitable setAssignment(StoreThread& store, const http::Request& req, http::Response& res) {
  AssignmentRequest in;
  if (!parseBody(req, res, in, "分组归属无法解析")) co_return;
  const auto result =
      co_await store.write([&](store::Store& s) { return s.SetAssignment(in.ruleKey, in.groupId); });
  answerDone(res, result, "分组归属无效");
}

Awaitable clearAssignment(StoreThread& store, const http::Request& req, http::Response& res) {
  ClearAssignmentRequest in;
  if (!parseBody(req, res, in, "分组归属无法解析")) co_return;
  const auto result = co_await store.write([&](store::Store& s) { return s.ClearAssignment(in.ruleKey); });
  answerDone(res, result, "分组归属无效");
}

// One invalid message for both a bad scheme and a bad rule key.
Awaitable setScheme(StoreThread& store, const http::Request& req, http::Response& res) {
  SchemeRequest in;
  if (!parseBody(req, res, in, "访问方式无法解析")) co_return;
  const auto result =
      co_await store.write([&](store::Store& s) { return s.SetScheme(in.ruleKey, in.scheme); });
  answerDone(res, result, "访问方式只能是 HTTP 或 HTTPS");
}

Awaitable setNote(StoreThread& store, const http::Request& req, http::Response& res) {
  NoteRequest in;
  if (!parseBody(req, res, in, "设备备注无法解析")) co_return;
  const auto result = co_await store.write([&](store::Store& s) { return s.SetNote(in.key, in.text); });
  answerDone(res, result, "设备备注无效");
}

Awaitable importAll(StoreThread& store, const http::Request& req, http::Response& res) {
  ImportRequest in;
  if (!parseBody(req, res, in, "导入数据无法解析")) co_return;
  const auto result =
      co_await store.write([&](store::Store& s) { return s.Import(in.groups, in.assignments, in.notes); });
  answerDone(res, result, "导入数据无效");
}

}  // namespace tavlo::handlers
