/*
 * Binds JSON keys to the fields of each request record. parseBody reaches these overloads through
 * the record's type, so a key renamed here changes what clients must send.
 */
#include "handlers/requests.hpp"

namespace tavlo::handlers {

void describe(json::Fields& f, AssignmentRequest& r) {
  f.text("ruleKey", r.ruleKey);
  f.text("groupId", r.groupId);
}

void describe(json::Fields& f, ClearAssignmentRequest& r) { f.text("ruleKey", r.ruleKey); }

void describe(json::Fields& f, SchemeRequest& r) {
  f.text("ruleKey", r.ruleKey);
  f.text("scheme", r.scheme);
}

void describe(json::Fields& f, NoteRequest& r) {
  f.text("key", r.key);
  f.text("text", r.text);
}

void describe(json::Fields& f, ImportRequest& r) {
  // Each element is filled by the GroupInput overload below.
  f.list("groups", r.groups);
  f.textMap("assignments", r.assignments);
  f.textMap("notes", r.notes);
  f.textMap("schemes", r.schemes);
}

}  // namespace tavlo::handlers

namespace tavlo::store {

void describe(json::Fields& f, GroupInput& g) {
  f.text("id", g.id);
  f.text("name", g.name);
  f.text("code", g.code);
  // Only read as an integer: no port range is checked here.
  f.integer("startPort", g.startPort);
  f.text("accent", g.accent);
}

}  // namespace tavlo::store
