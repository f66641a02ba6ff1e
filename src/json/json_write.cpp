#include "json/json_write.hpp"

#include <array>
#include <charconv>

#include "text/utf8.hpp"

namespace tavlo::json {
namespace {

// How each byte value is written: as it is, escaped, or (>= 0x80) as part of a UTF-8
// sequence to be checked. A table keeps the loop over plain text to one load a byte.
enum ByteClass : unsigned char { kPlain, kEscape, kMultibyte };

constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80) {
      table[b] = kMultibyte;
    } else if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      table[b] = kEscape;
    } else {
      table[b] = kPlain;
    }
  }
  return table;
}();

void appendEscapedAscii(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t plainFrom = 0;  // start of the run that is copied unchanged
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (kByteClass[b] == kPlain) {
      ++i;
      continue;
    }
    text::Rune rune{b, 1};
    if (kByteClass[b] == kMultibyte) {
      rune = text::decodeRune(s.substr(i));
      if (rune.size > 1 && rune.cp != 0x2028 && rune.cp != 0x2029) {
        i += rune.size;
        continue;
      }
    }
    out.append(s.substr(plainFrom, i - plainFrom));
    if (kByteClass[b] == kEscape) {
      appendEscapedAscii(out, b);
    } else if (rune.size == 1) {
      out += "\\ufffd";
    } else {
      out += rune.cp == 0x2028 ? "\\u2028" : "\\u2029";
    }
    i += rune.size;
    plainFrom = i;
  }
  out.append(s.substr(plainFrom));
  out.push_back('"');
}

void Writer::separate() {
  if (afterItem_) out_.push_back(',');
}

void Writer::beginObject() {
  separate();
  out_.push_back('{');
  afterItem_ = false;
}

void Writer::endObject() {
  out_.push_back('}');
  afterItem_ = true;
}

void Writer::beginArray() {
  separate();
  out_.push_back('[');
  afterItem_ = false;
}

void Writer::endArray() {
  out_.push_back(']');
  afterItem_ = true;
}

void Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_.push_back(':');
  afterItem_ = false;
}

void Writer::string(std::string_view value) {
  separate();
  appendQuoted(out_, value);
  afterItem_ = true;
}

void Writer::integer(std::int64_t value) {
  separate();
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  afterItem_ = true;
}

}  // namespace tavlo::json
