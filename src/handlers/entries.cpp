/*
 * Implements the entry endpoints as one template that varies only by body type. take parses the
 * body into `in`, the call operator hands it to the store, and answer turns the result into a
 * response, so they must run in that order on the same object. Overloads of describe, messagesFor
 * and storeEntry, picked by the body type, supply the field names, the texts and the store
 * operation.
 */
#include "handlers/entries.hpp"

#include <string_view>

#include "handlers/answers.hpp"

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

namespace {

// What each entry endpoint says when its body cannot be read, and when the store finds
// it invalid.
struct Messages {
  std::string_view unreadable;
  std::string_view invalid;
};

constexpr Messages kAssignmentMessages{"分组归属无法解析", "分组归属无效"};
// One invalid message for both a bad scheme and a bad rule key.
constexpr Messages kSchemeMessages{"访问方式无法解析", "访问方式只能是 HTTP 或 HTTPS"};
constexpr Messages kNoteMessages{"设备备注无法解析", "设备备注无效"};

// The argument only selects the overload and its fields are not read, so take can ask for the
// messages before the body is parsed.
Messages messagesFor(const AssignmentRequest&) { return kAssignmentMessages; }
Messages messagesFor(const ClearAssignmentRequest&) { return kAssignmentMessages; }
Messages messagesFor(const SchemeRequest&) { return kSchemeMessages; }
Messages messagesFor(const NoteRequest&) { return kNoteMessages; }

store::Result<void> storeEntry(store::Store& s, const AssignmentRequest& in) {
  return s.SetAssignment(in.ruleKey, in.groupId);
}
store::Result<void> storeEntry(store::Store& s, const ClearAssignmentRequest& in) {
  return s.ClearAssignment(in.ruleKey);
}
store::Result<void> storeEntry(store::Store& s, const SchemeRequest& in) { return s.SetScheme(in.ruleKey, in.scheme); }
store::Result<void> storeEntry(store::Store& s, const NoteRequest& in) { return s.SetNote(in.key, in.text); }

}  // namespace

template <class Body>
bool EntryEndpoint<Body>::take(const http::Request& req, const http::PathParams&, http::Response& res) {
  return parseBody(req, res, in, messagesFor(in).unreadable);
}

template <class Body>
store::Result<void> EntryEndpoint<Body>::operator()(store::Store& s) const {
  return storeEntry(s, in);
}

template <class Body>
void EntryEndpoint<Body>::answer(http::Response& res, const store::Result<void>& stored) const {
  answerDone(res, stored, messagesFor(in).invalid);
}

// The template's members are defined in this source file, so other files can link only against the
// body types instantiated here. A further type needs its own line, plus its describe, messagesFor
// and storeEntry overloads.
template struct EntryEndpoint<AssignmentRequest>;
template struct EntryEndpoint<ClearAssignmentRequest>;
template struct EntryEndpoint<SchemeRequest>;
template struct EntryEndpoint<NoteRequest>;

}  // namespace tavlo::handlers
