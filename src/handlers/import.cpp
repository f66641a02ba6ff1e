/*
 * Parses groups, assignments and notes from one body and passes them to the store in a single
 * call, so one outcome answers for all of them.
 */
#include "handlers/import.hpp"

#include "handlers/answers.hpp"
#include "handlers/groups.hpp"

namespace tavlo::handlers {

void describe(json::Fields& f, ImportRequest& r) {
  f.list("groups", r.groups);
  f.textMap("assignments", r.assignments);
  f.textMap("notes", r.notes);
  f.textMap("schemes", r.schemes);
}

bool ImportAll::take(const http::Request& req, const http::PathParams&, http::Response& res) {
  // On failure the 400 is already written, and false stops the store call.
  return parseBody(req, res, in, "导入数据无法解析");
}

store::Result<void> ImportAll::operator()(store::Store& s) const {
  return s.Import(in.groups, in.assignments, in.notes);
}

void ImportAll::answer(http::Response& res, const store::Result<void>& imported) const {
  answerDone(res, imported, "导入数据无效");
}

}  // namespace tavlo::handlers
