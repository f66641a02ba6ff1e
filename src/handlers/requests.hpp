#pragma once
// The request bodies the endpoints read, and how the JSON reader fills them.
#include <string>
#include <vector>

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
  store::TextMap assignments;
  store::TextMap notes;
  store::TextMap schemes;
};

void describe(json::Fields& f, AssignmentRequest& r);
void describe(json::Fields& f, ClearAssignmentRequest& r);
void describe(json::Fields& f, SchemeRequest& r);
void describe(json::Fields& f, NoteRequest& r);
void describe(json::Fields& f, ImportRequest& r);

}  // namespace tavlo::handlers

namespace tavlo::store {
// Found by argument-dependent lookup when the reader fills a group.
void describe(json::Fields& f, GroupInput& g);
}  // namespace tavlo::store
