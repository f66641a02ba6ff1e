#pragma once
// The keyed entries beside the groups: which group a rule belongs to (PUT and DELETE
// /assignments), by which scheme it is reached (PUT /schemes) and the notes on peers and
// targets (PUT /notes). Each answers 204 once stored.
#include <string>

#include "handlers/endpoint.hpp"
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

void describe(json::Fields& f, AssignmentRequest& r);
void describe(json::Fields& f, ClearAssignmentRequest& r);
void describe(json::Fields& f, SchemeRequest& r);
void describe(json::Fields& f, NoteRequest& r);

// One endpoint per request record; `Body` is what its request carries.
template <class Body>
struct EntryEndpoint {
  bool take(const http::Request& req, const http::PathParams& params, http::Response& res);
  store::Result<void> operator()(store::Store& s) const;
  void answer(http::Response& res, const store::Result<void>& stored) const;

  Body in;
};

using SetAssignment = EntryEndpoint<AssignmentRequest>;         // PUT /assignments
using ClearAssignment = EntryEndpoint<ClearAssignmentRequest>;  // DELETE /assignments
using SetScheme = EntryEndpoint<SchemeRequest>;                 // PUT /schemes
using SetNote = EntryEndpoint<NoteRequest>;                     // PUT /notes

}  // namespace tavlo::handlers
