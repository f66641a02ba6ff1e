#include "json/json_read.hpp"

#include <bitset>
#include <charconv>

#include "text/utf8.hpp"

namespace tavlo::json {
namespace {

bool isJsonSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool highSurrogate(char32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDBFF; }
bool lowSurrogate(char32_t cp) noexcept { return cp >= 0xDC00 && cp <= 0xDFFF; }

// Bytes a string can hold verbatim, without decoding or checking.
bool plainStringByte(unsigned char b) noexcept {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

}  // namespace

std::string ReadError::message() const {
  switch (code) {
    case ReadErrc::endOfInput:
      return "unexpected end of input";
    case ReadErrc::syntax:
      return "syntax error at offset " + std::to_string(offset);
    case ReadErrc::extraJson:
      return "extra json";
    case ReadErrc::notAnObject:
      return "json value is not an object";
    case ReadErrc::wrongType:
      return "wrong type for member";
    case ReadErrc::outOfRange:
      return "integer out of range";
    case ReadErrc::tooDeep:
      return "nesting too deep";
  }
  return "unknown read error";
}

const Fields::Entry* Fields::find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.key == name) return &e;
  }
  for (const Entry& e : entries_) {
    if (text::equalFold(e.key, name)) return &e;
  }
  return nullptr;
}

// One pass over the body. Every read function starts at the first byte of its value
// (white space already skipped) and stops just past it. `depth` is the number of
// objects and arrays that enclose the value.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  ReadResult readTop(Fields& fields) {
    skipSpace();
    if (atEnd()) return unexpected();
    const std::size_t start = pos_;
    if (in_[pos_] == '{') {
      if (auto r = readObject(fields, 0); !r) return r;
    } else if (in_[pos_] == 'n') {
      if (auto r = literal("null"); !r) return r;
    } else {
      if (auto r = skipValue(0); !r) return r;
      return fail(ReadErrc::notAnObject, start);
    }
    return expectEnd();
  }

  ReadResult checkTop() {
    skipSpace();
    if (auto r = skipValue(0); !r) return r;
    return expectEnd();
  }

 private:
  using Error = std::unexpected<ReadError>;

  bool atEnd() const noexcept { return pos_ >= in_.size(); }
  void skipSpace() noexcept {
    while (!atEnd() && isJsonSpace(in_[pos_])) ++pos_;
  }

  Error fail(ReadErrc code, std::size_t offset) const { return Error({code, offset}); }
  // The byte at pos_ cannot continue the JSON text.
  Error unexpected() const {
    return fail(atEnd() ? ReadErrc::endOfInput : ReadErrc::syntax, pos_);
  }

  ReadResult expectEnd() {
    skipSpace();
    if (!atEnd()) return fail(ReadErrc::extraJson, pos_);
    return {};
  }

  ReadResult expect(char c) {
    if (atEnd() || in_[pos_] != c) return unexpected();
    ++pos_;
    return {};
  }

  ReadResult open(std::size_t depth) {
    if (depth >= kMaxDepth) return fail(ReadErrc::tooDeep, pos_);
    ++pos_;
    skipSpace();
    return {};
  }

  // After a member or element: true when the container goes on (',' read), false
  // when it ends (`close` read).
  std::expected<bool, ReadError> next(char close) {
    skipSpace();
    if (atEnd()) return unexpected();
    if (in_[pos_] == ',') {
      ++pos_;
      skipSpace();
      return true;
    }
    if (in_[pos_] == close) {
      ++pos_;
      return false;
    }
    return unexpected();
  }

  // A member name (decoded into name_ when `decode`), the colon and the white space
  // around it.
  ReadResult memberName(bool decode) {
    if (atEnd() || in_[pos_] != '"') return unexpected();
    if (auto r = decode ? readString(name_) : skipString(); !r) return r;
    skipSpace();
    if (auto r = expect(':'); !r) return r;
    skipSpace();
    return {};
  }

  ReadResult readObject(Fields& fields, std::size_t depth) {
    if (auto r = open(depth); !r) return r;
    if (!atEnd() && in_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (auto r = memberName(true); !r) return r;
      const Fields::Entry* entry = fields.find(name_);
      if (auto r = entry ? readMember(*entry, depth + 1) : skipValue(depth + 1); !r) return r;
      auto more = next('}');
      if (!more) return Error(more.error());
      if (!*more) return {};
    }
  }

  ReadResult readMember(const Fields::Entry& entry, std::size_t depth) {
    if (atEnd()) return unexpected();
    const char c = in_[pos_];
    if (c == 'n') {
      if (auto r = literal("null"); !r) return r;
      if (entry.kind == Fields::Kind::textMap) static_cast<text::TextMap*>(entry.target)->clear();
      if (entry.kind == Fields::Kind::list) entry.clearList(entry.target);
      return {};
    }
    switch (entry.kind) {
      case Fields::Kind::text:
        if (c == '"') return readString(*static_cast<std::string*>(entry.target));
        break;
      case Fields::Kind::integer:
        if (c == '-' || isDigit(c)) return readInteger(*static_cast<std::int64_t*>(entry.target));
        break;
      case Fields::Kind::textMap:
        if (c == '{') return readTextMap(*static_cast<text::TextMap*>(entry.target), depth);
        break;
      case Fields::Kind::list:
        if (c == '[') return readList(entry, depth);
        break;
    }
    return wrongType(depth);
  }

  // A value of the wrong kind: a syntax error inside it still takes precedence.
  ReadResult wrongType(std::size_t depth) {
    const std::size_t start = pos_;
    if (auto r = skipValue(depth); !r) return r;
    return fail(ReadErrc::wrongType, start);
  }

  ReadResult readInteger(std::int64_t& target) {
    const std::size_t start = pos_;
    bool integral = true;
    if (auto r = number(integral); !r) return r;
    if (!integral) return fail(ReadErrc::wrongType, start);
    std::int64_t value = 0;
    const char* first = in_.data() + start;
    const char* last = in_.data() + pos_;
    // from_chars reads "-0" as 0 and needs no sign handling; the grammar is already checked.
    if (std::from_chars(first, last, value).ec != std::errc{}) {
      return fail(ReadErrc::outOfRange, start);
    }
    target = value;
    return {};
  }

  ReadResult readTextMap(text::TextMap& target, std::size_t depth) {
    if (auto r = open(depth); !r) return r;
    // A map given twice keeps only the later one.
    target.clear();
    if (!atEnd() && in_[pos_] == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (auto r = memberName(true); !r) return r;
      if (atEnd()) return unexpected();
      if (in_[pos_] == '"') {
        if (auto r = readString(target[name_]); !r) return r;
      } else if (in_[pos_] == 'n') {
        if (auto r = literal("null"); !r) return r;
        target[name_].clear();
      } else {
        return wrongType(depth + 1);
      }
      auto more = next('}');
      if (!more) return Error(more.error());
      if (!*more) return {};
    }
  }

  ReadResult readList(const Fields::Entry& entry, std::size_t depth) {
    if (auto r = open(depth); !r) return r;
    entry.clearList(entry.target);
    if (!atEnd() && in_[pos_] == ']') {
      ++pos_;
      return {};
    }
    Fields element;
    for (;;) {
      if (atEnd()) return unexpected();
      element.clear();
      if (in_[pos_] == '{') {
        entry.appendRecord(entry.target, element);
        if (auto r = readObject(element, depth + 1); !r) return r;
      } else if (in_[pos_] == 'n') {
        if (auto r = literal("null"); !r) return r;
        entry.appendRecord(entry.target, element);
      } else {
        return wrongType(depth + 1);
      }
      auto more = next(']');
      if (!more) return Error(more.error());
      if (!*more) return {};
    }
  }

  // Skips any value, iteratively: nesting costs one bit per level, not a stack frame.
  ReadResult skipValue(std::size_t depth) {
    const std::size_t base = depth;
    for (;;) {
      if (atEnd()) return unexpected();
      const char c = in_[pos_];
      if (c == '{' || c == '[') {
        if (auto r = open(depth); !r) return r;
        const bool object = c == '{';
        if (atEnd() || in_[pos_] != (object ? '}' : ']')) {
          inObject_[depth++] = object;
          if (object) {
            if (auto r = memberName(false); !r) return r;
          }
          continue;  // to the first member's or element's value
        }
        ++pos_;  // an empty container
      } else if (auto r = skipScalar(); !r) {
        return r;
      }
      // A value has ended: close the containers that end with it.
      for (;;) {
        if (depth == base) return {};
        const bool object = inObject_[depth - 1];
        auto more = next(object ? '}' : ']');
        if (!more) return Error(more.error());
        if (*more) {
          if (object) {
            if (auto r = memberName(false); !r) return r;
          }
          break;
        }
        --depth;
      }
    }
  }

  ReadResult skipScalar() {
    switch (in_[pos_]) {
      case '"':
        return skipString();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        bool integral = true;
        return number(integral);
      }
    }
  }

  ReadResult literal(std::string_view word) {
    for (char c : word) {
      if (auto r = expect(c); !r) return r;
    }
    return {};
  }

  ReadResult digits() {
    if (atEnd() || !isDigit(in_[pos_])) return unexpected();
    while (!atEnd() && isDigit(in_[pos_])) ++pos_;
    return {};
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  ReadResult number(bool& integral) {
    if (!atEnd() && in_[pos_] == '-') ++pos_;
    if (!atEnd() && in_[pos_] == '0') {
      ++pos_;
    } else if (auto r = digits(); !r) {
      return r;
    }
    if (!atEnd() && in_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (auto r = digits(); !r) return r;
    }
    if (!atEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!atEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (auto r = digits(); !r) return r;
    }
    return {};
  }

  std::expected<char32_t, ReadError> hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (atEnd()) return unexpected();
      const int digit = hexValue(in_[pos_]);
      if (digit < 0) return unexpected();
      value = value * 16 + static_cast<char32_t>(digit);
      ++pos_;
    }
    return value;
  }

  // Reads a \uXXXX low surrogate escape at pos_ when one is there.
  bool takeLowSurrogate(char32_t& low) {
    if (in_.size() - pos_ < 6 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return false;
    char32_t value = 0;
    for (std::size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      const int digit = hexValue(in_[i]);
      if (digit < 0) return false;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    if (!lowSurrogate(value)) return false;
    low = value;
    pos_ += 6;
    return true;
  }

  // At the byte after a backslash.
  ReadResult readEscape(std::string& out) {
    if (atEnd()) return unexpected();
    const char c = in_[pos_++];
    switch (c) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default:
        --pos_;
        return unexpected();
    }
    auto cp = hex4();
    if (!cp) return Error(cp.error());
    char32_t low = 0;
    if (highSurrogate(*cp) && takeLowSurrogate(low)) {
      text::appendRune(out, 0x10000 + ((*cp - 0xD800) << 10) + (low - 0xDC00));
    } else {
      // A surrogate without its partner (appendRune writes U+FFFD for it) is what
      // JavaScript leaves when it cuts a string inside a pair.
      text::appendRune(out, *cp);
    }
    return {};
  }

  // Decodes a string into `out` (replacing its content); bytes that are not valid
  // UTF-8 become U+FFFD one by one.
  ReadResult readString(std::string& out) {
    out.clear();
    ++pos_;
    for (;;) {
      std::size_t run = pos_;
      while (run < in_.size() && plainStringByte(static_cast<unsigned char>(in_[run]))) ++run;
      out.append(in_.substr(pos_, run - pos_));
      pos_ = run;
      if (atEnd()) return unexpected();
      const auto b = static_cast<unsigned char>(in_[pos_]);
      if (b == '"') {
        ++pos_;
        return {};
      }
      if (b == '\\') {
        ++pos_;
        if (auto r = readEscape(out); !r) return r;
      } else if (b < 0x20) {
        return unexpected();
      } else {
        const text::Rune rune = text::decodeRune(in_.substr(pos_));
        if (rune.size == 1) {
          text::appendRune(out, text::kReplacement);
        } else {
          out.append(in_.substr(pos_, rune.size));
        }
        pos_ += rune.size;
      }
    }
  }

  // Checks a string without decoding it: escapes and control bytes only, since any
  // byte sequence can be repaired.
  ReadResult skipString() {
    ++pos_;
    for (;;) {
      while (!atEnd()) {
        const auto b = static_cast<unsigned char>(in_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ++pos_;
      }
      if (atEnd()) return unexpected();
      const char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c != '\\') return unexpected();
      ++pos_;
      if (atEnd()) return unexpected();
      switch (in_[pos_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u':
          if (auto cp = hex4(); !cp) return Error(cp.error());
          break;
        default:
          --pos_;
          return unexpected();
      }
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string name_;  // the member name being matched, reused for every member
  std::bitset<kMaxDepth> inObject_;  // per open level while skipping: object or array
};

ReadResult readRecord(std::string_view body, Fields& fields) { return Reader(body).readTop(fields); }

ReadResult checkSyntax(std::string_view body) { return Reader(body).checkTop(); }

}  // namespace tavlo::json
