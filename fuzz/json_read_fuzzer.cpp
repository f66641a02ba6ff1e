// Fuzzes the JSON reader with arbitrary request bodies, read into every endpoint's
// record and checked for syntax alone, and checks properties that a wrong reader breaks:
//  - reading into a record without fields fails exactly where, and as, the syntax check
//    does, except that a whole top-level value that is no object or null fails as such;
//  - a record with fields fails on a structural error exactly as the field-less one,
//    and on a member of the wrong type or range only before any structural error;
//  - a record whose fields are a subset of another's reads whatever the other reads,
//    with the same values;
//  - every text read is valid UTF-8, even after a failure;
//  - a record read, written back with the JSON writer and read again is unchanged;
//  - the syntax check agrees with Boost.JSON's parser, and every record holds what the
//    member rules make of the value that parser sees.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "handlers/entries.hpp"
#include "handlers/groups.hpp"
#include "handlers/import.hpp"
#include "json/json_read.hpp"
#include "json/json_write.hpp"
#include "json_model.hpp"
#include "json_oracle.hpp"
#include "support/tavlo_json.hpp"
#include "text/utf8.hpp"

namespace tavlo::fuzz {
namespace {

using handlers::AssignmentRequest;
using handlers::ClearAssignmentRequest;
using handlers::ImportRequest;
using handlers::NoteRequest;
using handlers::SchemeRequest;
using json::ReadErrc;
using json::ReadResult;
using store::GroupInput;

struct NoFields {};
void describe(json::Fields&, NoFields&) {}

// Calls f(key, text) for every text the record holds (map keys included).
template <class F>
void forEachText(const AssignmentRequest& r, F f) { f("ruleKey", r.ruleKey), f("groupId", r.groupId); }
template <class F>
void forEachText(const ClearAssignmentRequest& r, F f) { f("ruleKey", r.ruleKey); }
template <class F>
void forEachText(const SchemeRequest& r, F f) { f("ruleKey", r.ruleKey), f("scheme", r.scheme); }
template <class F>
void forEachText(const NoteRequest& r, F f) { f("key", r.key), f("text", r.text); }
template <class F>
void forEachText(const GroupInput& g, F f) {
  f("id", g.id), f("name", g.name), f("code", g.code), f("accent", g.accent);
}
template <class F>
void forEachText(const ImportRequest& r, F f) {
  for (const GroupInput& g : r.groups) forEachText(g, f);
  for (const auto* map : {&r.assignments, &r.notes, &r.schemes}) {
    for (const auto& [key, value] : *map) f(key, value);
  }
}

// The record as the JSON writer writes it; equal texts mean equal records.
template <class R>
std::string written(const R& r) {
  std::string out;
  json::Writer w(out);
  w.beginObject();
  forEachText(r, [&](std::string_view key, const std::string& value) {
    w.key(key);
    w.string(value);
  });
  w.endObject();
  return out;
}

std::string written(const GroupInput& g) {
  std::string out;
  json::Writer w(out);
  store::writeValue(w, g);
  return out;
}

// The import's shape is the snapshot's, which the writer knows.
std::string written(const ImportRequest& r) {
  std::string out;
  json::Writer w(out);
  testing::writeValue(w, testing::Tavlo{r.groups, r.assignments, r.notes, r.schemes});
  return out;
}

bool structural(ReadErrc code) { return code != ReadErrc::wrongType && code != ReadErrc::outOfRange; }

bool sameError(const ReadResult& a, const ReadResult& b) {
  return !a && !b && a.error().code == b.error().code && a.error().offset == b.error().offset;
}

std::size_t firstNonSpace(std::string_view body) {
  const std::size_t at = body.find_first_not_of(" \t\n\r");
  return at == std::string_view::npos ? body.size() : at;
}

// The field-less record against the syntax check; returns the field-less result.
ReadResult checkAgainstSyntax(std::string_view body) {
  NoFields none;
  const ReadResult syntax = json::checkSyntax(body);
  const ReadResult read = json::readJSON(body, none);
  if (!syntax) {
    FUZZ_CHECK(structural(syntax.error().code) && syntax.error().code != ReadErrc::notAnObject);
  }
  // Once a whole value is there, its type decides before anything after it.
  const bool wholeValue = syntax || syntax.error().code == ReadErrc::extraJson;
  const std::size_t start = firstNonSpace(body);
  if (wholeValue && body[start] != '{' && body[start] != 'n') {
    FUZZ_CHECK(!read && read.error().code == ReadErrc::notAnObject && read.error().offset == start);
  } else if (syntax) {
    FUZZ_CHECK(read.has_value());
  } else {
    FUZZ_CHECK(sameError(read, syntax));
  }
  return read;
}

// True when the record was read.
template <class R>
bool checkRecord(std::string_view body, const ReadResult& noFields, R& record) {
  const ReadResult read = json::readJSON(body, record);
  forEachText(record, [](std::string_view key, const std::string& value) {
    FUZZ_CHECK(text::validUtf8(key) && text::validUtf8(value));
  });
  if (read) {
    FUZZ_CHECK(noFields.has_value());
    const std::string text = written(record);
    FUZZ_CHECK(text::validUtf8(text));
    FUZZ_CHECK(json::checkSyntax(text).has_value());
    R again{};
    FUZZ_CHECK(json::readJSON(text, again).has_value());
    FUZZ_CHECK(written(again) == text);
  } else if (structural(read.error().code)) {
    FUZZ_CHECK(sameError(read, noFields));
  } else {
    FUZZ_CHECK(noFields || noFields.error().offset > read.error().offset);
  }
  return read.has_value();
}

// Reads the body into a fresh record of text fields and compares it with the model.
template <class R>
void checkTextRecord(std::string_view body, const OracleRead& oracle, std::vector<ModelField> fields) {
  R record{};
  const bool read = json::readJSON(body, record).has_value();
  FUZZ_CHECK(read == (oracle.outcome == OracleRead::Outcome::value && modelRecord(fields, oracle.top)));
  if (!read) return;
  forEachText(record, [&](std::string_view key, const std::string& value) {
    const ModelField* field = fieldNamed(fields, key);
    FUZZ_CHECK(field && field->text == value);
  });
}

void checkAgainstOracle(std::string_view body) {
  const OracleRead oracle = oracleRead(body, json::kMaxDepth);
  if (oracle.outcome == OracleRead::Outcome::incomparable) return;
  const bool valid = oracle.outcome == OracleRead::Outcome::value;
  FUZZ_CHECK(json::checkSyntax(body).has_value() == valid);

  checkTextRecord<AssignmentRequest>(body, oracle, {{"ruleKey"}, {"groupId"}});
  checkTextRecord<ClearAssignmentRequest>(body, oracle, {{"ruleKey"}});
  checkTextRecord<SchemeRequest>(body, oracle, {{"ruleKey"}, {"scheme"}});
  checkTextRecord<NoteRequest>(body, oracle, {{"key"}, {"text"}});

  std::vector<ModelField> fields = groupFields();
  const bool groupExpected = valid && modelRecord(fields, oracle.top);
  GroupInput group;
  const bool groupRead = json::readJSON(body, group).has_value();
  FUZZ_CHECK(groupRead == groupExpected);
  if (groupRead) FUZZ_CHECK(group == groupFrom(fields));

  const std::optional<testing::Tavlo> importExpected = valid ? modelImport(oracle.top) : std::nullopt;
  ImportRequest import;
  const bool importRead = json::readJSON(body, import).has_value();
  FUZZ_CHECK(importRead == importExpected.has_value());
  if (importRead) {
    FUZZ_CHECK((testing::Tavlo{import.groups, import.assignments, import.notes, import.schemes} == *importExpected));
  }
}

}  // namespace
}  // namespace tavlo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavlo::fuzz;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const ReadResult noFields = checkAgainstSyntax(body);

  AssignmentRequest assignment;
  ClearAssignmentRequest clear;
  SchemeRequest scheme;
  NoteRequest note;
  GroupInput group;
  ImportRequest import;
  const bool assignmentRead = checkRecord(body, noFields, assignment);
  const bool clearRead = checkRecord(body, noFields, clear);
  const bool schemeRead = checkRecord(body, noFields, scheme);
  checkRecord(body, noFields, note);
  checkRecord(body, noFields, group);
  checkRecord(body, noFields, import);

  // The clearing request's one field is part of the other two rule-key requests.
  if (assignmentRead) FUZZ_CHECK(clearRead && clear.ruleKey == assignment.ruleKey);
  if (schemeRead) FUZZ_CHECK(clearRead && clear.ruleKey == scheme.ruleKey);

  checkAgainstOracle(body);
  return 0;
}
