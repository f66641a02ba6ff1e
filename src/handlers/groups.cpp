/*
 * Carries a group between JSON and the store for the create and delete endpoints. In both, take()
 * fills the endpoint's own field, the call operator hands that field to the store, and answer()
 * turns the store's result into a response, so take() must come first.
 */
#include "handlers/groups.hpp"

#include "handlers/answers.hpp"

namespace tavlo::store {

void describe(json::Fields& f, GroupInput& g) {
  f.text("id", g.id);
  f.text("name", g.name);
  f.text("code", g.code);
  f.integer("startPort", g.startPort);
  f.text("accent", g.accent);
}

void writeValue(json::Writer& w, const GroupView& group) {
  w.beginObject();
  w.plainKey("id");
  w.string(group.id);
  w.plainKey("name");
  w.string(group.name);
  w.plainKey("code");
  w.string(group.code);
  w.plainKey("startPort");
  w.integer(group.startPort);
  w.plainKey("accent");
  w.string(group.accent);
  w.endObject();
}

// Goes through the view overload, so a created group has the same keys in the same order as a
// listed one.
void writeValue(json::Writer& w, const Group& group) {
  writeValue(w, GroupView{group.id, group.name, group.code, group.startPort, group.accent});
}

}  // namespace tavlo::store

namespace tavlo::handlers {

bool CreateGroup::take(const http::Request& req, const http::PathParams&, http::Response& res) {
  return parseBody(req, res, input, "分组数据无法解析");
}

store::Result<store::Group> CreateGroup::operator()(store::Store& s) const { return s.CreateGroup(input); }

void CreateGroup::answer(http::Response& res, const store::Result<store::Group>& created) const {
  // Returning here keeps *created from being read when it holds an error.
  if (!created) return writeStoreError(res, created.error(), "分组需要名称和 1 到 65535 的起始端口");
  writeJSON(res, 201, *created);
}

bool DeleteGroup::take(const http::Request&, const http::PathParams& params, http::Response&) {
  id = params.get("id");
  // The id comes from the path, so there is no body to refuse.
  return true;
}

store::Result<void> DeleteGroup::operator()(store::Store& s) const { return s.DeleteGroup(id); }

void DeleteGroup::answer(http::Response& res, const store::Result<void>& deleted) const {
  answerDone(res, deleted, "");
}

}  // namespace tavlo::handlers
