#include "json_oracle.hpp"

#include <boost/json/basic_parser_impl.hpp>
// Boost.JSON is compiled into this file alone, not linked as a library.
#include <boost/json/src.hpp>
#include <charconv>
#include <optional>

namespace tavlo::fuzz {
namespace {

namespace bjson = boost::json;
using Kind = OracleMember::Kind;

class Collector {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  OracleRead read;

  bool on_document_begin(bjson::error_code&) { return true; }
  bool on_document_end(bjson::error_code&) { return true; }

  bool on_object_begin(bjson::error_code&) {
    if (depth_ == 0) read.top = OracleRead::Top::object;
    value(Kind::other);
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, bjson::error_code&) { return --depth_, true; }
  bool on_array_begin(bjson::error_code&) {
    value(Kind::other);
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, bjson::error_code&) { return --depth_, true; }

  bool on_key_part(bjson::string_view s, std::size_t, bjson::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bjson::string_view s, std::size_t, bjson::error_code&) {
    if (depth_ == 1) {
      key_.append(s.data(), s.size());
      read.members.push_back({std::move(key_), Kind::other, {}, 0});
      key_.clear();
    }
    return true;
  }

  bool on_string_part(bjson::string_view s, std::size_t, bjson::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bjson::string_view s, std::size_t, bjson::error_code&) {
    text_.append(s.data(), s.size());
    if (value(Kind::string)) read.members.back().text = text_;
    text_.clear();
    return true;
  }

  bool on_number_part(bjson::string_view s, bjson::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bjson::string_view s, bjson::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, bjson::string_view s, bjson::error_code&) { return number(s); }
  bool on_double(double, bjson::string_view s, bjson::error_code&) { return number(s); }

  bool on_bool(bool, bjson::error_code&) { return value(Kind::other), true; }
  bool on_null(bjson::error_code&) {
    if (depth_ == 0) read.top = OracleRead::Top::null;
    return value(Kind::null), true;
  }
  bool on_comment_part(bjson::string_view, bjson::error_code&) { return true; }
  bool on_comment(bjson::string_view, bjson::error_code&) { return true; }

 private:
  // Records the kind of a top-level member's value; true when it was one.
  bool value(Kind kind) {
    if (depth_ != 1 || read.top != OracleRead::Top::object) return false;
    read.members.back().kind = kind;
    return true;
  }

  // The kind of number is read from its text, as the parser's choice between integer
  // and double for -0 or large values is its own.
  bool number(bjson::string_view rest) {
    number_.append(rest.data(), rest.size());
    std::int64_t integer = 0;
    const auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), integer);
    const bool fits = ec == std::errc() && end == number_.data() + number_.size();
    if (value(fits ? Kind::integer : Kind::otherNumber)) read.members.back().integer = integer;
    number_.clear();
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  std::string text_;
  std::string number_;
};

// The value of the \uXXXX escape at `at`, if one is there.
std::optional<unsigned> escapeAt(std::string_view body, std::size_t at) {
  if (body.size() - at < 6 || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(body.data() + at + 2, body.data() + at + 6, value, 16);
  if (ec != std::errc() || end != body.data() + at + 6) return std::nullopt;
  return value;
}

// Whether some \u escape is half a surrogate pair. Boost.JSON reports most of them as
// plain syntax errors, so they are looked for here.
bool hasLoneSurrogate(std::string_view body) {
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] != '\\') continue;
    const std::optional<unsigned> unit = escapeAt(body, at);
    if (!unit) {
      ++at;  // an escaped character, perhaps a backslash
      continue;
    }
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return true;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const std::optional<unsigned> low = escapeAt(body, at + 6);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return true;
      at += 6;
    }
    at += 5;
  }
  return false;
}

}  // namespace

OracleRead oracleRead(std::string_view body, std::size_t maxDepth) {
  bjson::parse_options options;
  options.max_depth = maxDepth;
  options.allow_invalid_utf8 = true;
  bjson::basic_parser<Collector> parser(options);
  bjson::error_code ec;
  const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
  OracleRead read = std::move(parser.handler().read);
  if (hasLoneSurrogate(body) || ec == bjson::error::exponent_overflow) {
    read.outcome = OracleRead::Outcome::incomparable;
  } else if (ec || used != body.size()) {
    read.outcome = OracleRead::Outcome::invalid;
  } else {
    read.outcome = OracleRead::Outcome::value;
  }
  return read;
}

}  // namespace tavlo::fuzz
