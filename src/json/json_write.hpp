#pragma once
// Compact JSON written straight into a string, with the exact string escapes clients
// rely on.
//
// A value type T is writable when `void writeValue(json::Writer&, const T&)` is found
// for it by argument-dependent lookup (in T's namespace, or in tavlo::json).
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::json {

// Callers open and close what they write in matching pairs and give every member a
// key; the writer adds the commas and colons.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);
  // A key that needs no escaping (printable ASCII other than " \\ < > &): the API's own
  // member names, written without a look at each byte.
  void plainKey(std::string_view name);
  void string(std::string_view value);
  void integer(std::int64_t value);

 private:
  // Starts a value or a key: a comma when something came before it at this level.
  void separate();

  std::string& out_;
  bool afterItem_ = false;
};

// Appends `s` as a quoted JSON string: " and \ escaped with a backslash; \b \f \n \r \t;
// other control characters and < > & as \u00xx; U+2028 and U+2029 as \u2028 and
// \u2029; each byte that is not valid UTF-8 as \ufffd; everything else as it is.
void appendQuoted(std::string& out, std::string_view s);

template <class T>
concept Writable = requires(Writer& w, const T& value) { writeValue(w, value); };

}  // namespace tavlo::json
