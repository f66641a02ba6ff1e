#pragma once
// The request bodies the endpoints read, and how the JSON reader fills them.
#include <string>
#include <string_view>
#include <vector>

#include "handlers/answers.hpp"
#include "http/message.hpp"
#include "json/json_read.hpp"
#include "store/store.hpp"

namespace tavlo::handlers {

struct AssignmentRequest {
  std::string ruleKey;
  std::string groupId;
};

struct ClearAssignmentRequest {
  std::string ruleKey;
};

struct SchemeRequest {
  std::string ruleKey;
  std::string scheme;
};

struct NoteRequest {
  std::string key;
  std::string text;
};

// The snapshot's shape; "schemes" is read (and so must be well-formed) but never imported.
struct ImportRequest {
  std::vector<store::GroupInput> groups;
  text::TextMap assignments;
  text::TextMap notes;
  text::TextMap schemes;
};

void describe(json::Fields& f, AssignmentRequest& r);
void describe(json::Fields& f, ClearAssignmentRequest& r);
void describe(json::Fields& f, SchemeRequest& r);
void describe(json::Fields& f, NoteRequest& r);
void describe(json::Fields& f, ImportRequest& r);

// Reads the request's body into `record`, or answers 400 with the endpoint's
// `unreadableMessage` and returns false.
template <class Record>
bool parseBody(const http::Request& req, http::Response& res, Record& record,
               std::string_view unreadableMessage) {
  if (json::readJSON(req.body, record)) return true;
  writeJSON(res, 400, ErrorBody{unreadableMessage});
  return false;
}

}  // namespace tavlo::handlers

namespace tavlo::store {
// Found by argument-dependent lookup when the reader fills a group.
void describe(json::Fields& f, GroupInput& g);
}  // namespace tavlo::store
