#pragma once
// The member rules of the request bodies, applied to the oracle's view of a body: what
// reading it into a record must give, worked out without our reader.
//  - only a top-level object or null is read; null leaves the record empty;
//  - a member name matches a field exactly or else ignoring case, the first such field;
//  - members in order, so the later of two wins; null leaves a text or number alone
//    and empties a list or map; a list or map given again replaces the earlier one;
//  - a text field takes a string, a number field an integer in 64 bits, a map field an
//    object of strings (null stores ""), a list field an array of objects (null
//    appends an empty record); any other value fails the read;
//  - invalid UTF-8 in names and strings reads as U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_oracle.hpp"
#include "store/store.hpp"
#include "support/tavlo_value.hpp"

namespace tavlo::fuzz {

struct ModelField {
  std::string_view key;
  bool integer = false;  // a number field, else a text field
  std::string text{};
  std::int64_t number = 0;
};

// Fills `fields` (text and number fields of one record, in declared order) from the
// top-level value; false when the read must fail.
bool modelRecord(std::vector<ModelField>& fields, const OracleValue& top);

// The field named `key` (compared exactly) in `fields`.
const ModelField* fieldNamed(const std::vector<ModelField>& fields, std::string_view key);

// The group record's fields, in declared order.
std::vector<ModelField> groupFields();
store::Group groupFrom(const std::vector<ModelField>& fields);

// The import's record (the snapshot's shape), or nullopt when the read must fail.
std::optional<testing::Tavlo> modelImport(const OracleValue& top);

}  // namespace tavlo::fuzz
