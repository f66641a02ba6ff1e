#include "json_oracle.hpp"

#include <boost/json/basic_parser_impl.hpp>
// Boost.JSON is compiled into this file alone, not linked as a library.
#include <boost/json/src.hpp>
#include <boost/system/error_code.hpp>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

namespace tavlo::fuzz {
namespace {

namespace bjson = boost::json;
using Kind = OracleValue::Kind;

class Collector {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  OracleValue top;

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code&) { return open(Kind::object); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_array_begin(boost::system::error_code&) { return open(Kind::array); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }

  bool on_key_part(bjson::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bjson::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    if (open_.size() <= kOracleKeptDepth) open_.back()->members.push_back({std::move(text_), {}});
    text_.clear();
    return true;
  }

  bool on_string_part(bjson::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bjson::string_view s, std::size_t, boost::system::error_code&) {
    text_.append(s.data(), s.size());
    if (OracleValue* v = place(Kind::string)) v->text = text_;
    text_.clear();
    return true;
  }

  bool on_number_part(bjson::string_view s, boost::system::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, bjson::string_view s, boost::system::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, bjson::string_view s, boost::system::error_code&) { return number(s); }
  bool on_double(double, bjson::string_view s, boost::system::error_code&) { return number(s); }

  bool on_bool(bool, boost::system::error_code&) { return place(Kind::boolean), true; }
  bool on_null(boost::system::error_code&) { return place(Kind::null), true; }
  bool on_comment_part(bjson::string_view, boost::system::error_code&) { return true; }
  bool on_comment(bjson::string_view, boost::system::error_code&) { return true; }

 private:
  // Where the value that starts now goes, or nullptr when it is too deep to keep.
  OracleValue* place(Kind kind) {
    OracleValue* v = nullptr;
    if (open_.empty()) {
      v = &top;
    } else if (open_.size() <= kOracleKeptDepth) {
      OracleValue& parent = *open_.back();
      v = parent.kind == Kind::object ? &parent.members.back().value : &parent.elements.emplace_back();
    }
    if (v) v->kind = kind;
    return v;
  }

  // Only the containers on the open path are pointed to, and nothing is added to one
  // of them while a child of it is open, so the pointers stay valid.
  bool open(Kind kind) {
    open_.push_back(place(kind));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // The kind of number is read from its text, as the parser's choice between integer
  // and double for -0 or large values is its own.
  bool number(bjson::string_view rest) {
    number_.append(rest.data(), rest.size());
    std::int64_t integer = 0;
    const auto [end, ec] = std::from_chars(number_.data(), number_.data() + number_.size(), integer);
    const bool fits = ec == std::errc() && end == number_.data() + number_.size();
    if (OracleValue* v = place(fits ? Kind::integer : Kind::otherNumber)) v->integer = integer;
    number_.clear();
    return true;
  }

  std::vector<OracleValue*> open_;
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

OracleRead parse(std::string_view body, std::size_t maxDepth) {
  bjson::parse_options options;
  options.max_depth = maxDepth;
  options.allow_invalid_utf8 = true;
  bjson::basic_parser<Collector> parser(options);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
  OracleRead read{OracleRead::Outcome::invalid, std::move(parser.handler().top)};
  if (hasLoneSurrogate(body) || ec == bjson::error::exponent_overflow) {
    read.outcome = OracleRead::Outcome::incomparable;
  } else if (ec || used != body.size()) {
    read.outcome = OracleRead::Outcome::invalid;
  } else {
    read.outcome = OracleRead::Outcome::value;
  }
  return read;
}

// Boost.JSON's parser recurses once per level of nesting; thousands of levels need more
// stack than a thread has by default, above all with AddressSanitizer's larger frames.
OracleRead parseOnLargeStack(std::string_view body, std::size_t maxDepth) {
  struct Job {
    std::string_view body;
    std::size_t maxDepth;
    OracleRead read;
  } job{body, maxDepth, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, std::size_t{256} << 20);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->read = parse(j->body, j->maxDepth);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_create");
  pthread_join(thread, nullptr);
  return std::move(job.read);
}

}  // namespace

OracleRead oracleRead(std::string_view body, std::size_t maxDepth) {
  // Each level opens with a bracket, so few brackets mean little nesting.
  const auto brackets = std::count_if(body.begin(), body.end(), [](char c) { return c == '[' || c == '{'; });
  return brackets < 256 ? parse(body, maxDepth) : parseOnLargeStack(body, maxDepth);
}

}  // namespace tavlo::fuzz
