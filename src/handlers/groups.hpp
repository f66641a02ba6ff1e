#pragma once
// Groups: the record a client sends for one, its JSON shape, and the endpoints that
// create one (POST /groups) and delete one (DELETE /groups/{id}).
#include <string>

#include "handlers/endpoint.hpp"
#include "json/json_read.hpp"
#include "json/json_write.hpp"
#include "store/store.hpp"

// In the store's namespace, where the JSON reader and writeJSON find them.
namespace tavlo::store {

void describe(json::Fields& f, GroupInput& g);
// {"id":...,"name":...,"code":...,"startPort":...,"accent":...}, as created and as listed.
void writeValue(json::Writer& w, const GroupView& group);
void writeValue(json::Writer& w, const Group& group);

}  // namespace tavlo::store

namespace tavlo::handlers {

// POST /groups: 201 with the stored group.
struct CreateGroup {
  bool take(const http::Request& req, const http::PathParams& params, http::Response& res);
  store::Result<store::Group> operator()(store::Store& s) const;
  void answer(http::Response& res, const store::Result<store::Group>& created) const;

  store::GroupInput input;
};

// DELETE /groups/{id}: 204, its assignments going with it. A body is ignored.
struct DeleteGroup {
  bool take(const http::Request& req, const http::PathParams& params, http::Response& res);
  store::Result<void> operator()(store::Store& s) const;
  void answer(http::Response& res, const store::Result<void>& deleted) const;

  // Copied: the path's parameters last only while the request is routed.
  std::string id;
};

}  // namespace tavlo::handlers
