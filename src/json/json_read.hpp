#pragma once
// A strict one-pass JSON reader that fills plain records in place, without a DOM.
//
// A record R is readable when a function `void describe(Fields&, R&)` is found for it
// by argument-dependent lookup (in R's namespace, or in tavlo::json), e.g.
//   void describe(json::Fields& f, NoteRequest& r) { f.text("key", r.key); f.text("text", r.text); }
// so records declared elsewhere can be described without touching their declarations.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/text_map.hpp"

namespace tavlo::json {

// Open objects and arrays allowed at once, the outermost one included.
inline constexpr std::size_t kMaxDepth = 10000;

enum class ReadErrc {
  endOfInput = 1,  // the body ends before the value does (empty bodies included)
  syntax,          // not JSON
  extraJson,       // something other than white space follows the value
  notAnObject,     // the top-level value is neither an object nor null
  wrongType,       // a member's value has a JSON type its field cannot take
  outOfRange,      // an integer member outside the signed 64-bit range
  tooDeep,         // more than kMaxDepth levels of nesting
};

struct ReadError {
  ReadErrc code;
  std::size_t offset;  // where in the body reading stopped
  // A short English text for logs and tests, e.g. "syntax error at offset 12".
  std::string message() const;
};

using ReadResult = std::expected<void, ReadError>;

class Fields;

namespace detail {
template <class R>
void clearList(void* list) {
  static_cast<std::vector<R>*>(list)->clear();
}
// Appends an empty record and describes it into `element`.
template <class R>
void appendRecord(void* list, Fields& element) {
  describe(element, static_cast<std::vector<R>*>(list)->emplace_back());
}
}  // namespace detail

// The members of one record: JSON member name, kind and where the value goes.
// Keys must outlive the read (string literals do).
class Fields {
 public:
  void text(std::string_view key, std::string& target) { add({key, Kind::text, &target}); }
  void integer(std::string_view key, std::int64_t& target) { add({key, Kind::integer, &target}); }
  // An object whose values are strings; a null value stores "".
  void textMap(std::string_view key, text::TextMap& target) { add({key, Kind::textMap, &target}); }
  // An array of records; a null element appends an empty record.
  template <class R>
  void list(std::string_view key, std::vector<R>& target) {
    add({key, Kind::list, &target, &detail::clearList<R>, &detail::appendRecord<R>});
  }

 private:
  friend class Reader;
  enum class Kind : unsigned char { text, integer, textMap, list };
  struct Entry {
    std::string_view key;
    Kind kind;
    void* target;
    void (*clearList)(void*) = nullptr;
    void (*appendRecord)(void*, Fields&) = nullptr;
  };

  void add(const Entry& entry) { entries_.push_back(entry); }
  void clear() { entries_.clear(); }
  // The entry whose key equals `name`, else the first one equal to it ignoring case.
  const Entry* find(std::string_view name) const;

  std::vector<Entry> entries_;
};

template <class R>
concept Readable = requires(Fields& f, R& record) { describe(f, record); };

ReadResult readRecord(std::string_view body, Fields& fields);

// Reads `body`, which must hold exactly one JSON object or null between JSON white
// space, into `record`. Members the record lacks are skipped, missing ones left as
// they are. After a failure the record may be partly filled.
template <Readable R>
ReadResult readJSON(std::string_view body, R& record) {
  Fields fields;
  describe(fields, record);
  return readRecord(body, fields);
}

// Checks that `body` is exactly one JSON value of any type between JSON white space,
// under the same rules as readJSON.
ReadResult checkSyntax(std::string_view body);

}  // namespace tavlo::json
