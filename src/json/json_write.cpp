#include "json/json_write.hpp"

#include <charconv>

#include "text/utf8.hpp"

namespace tavlo::json {
namespace {

// Bytes written as they are: printable ASCII apart from the escaped ones.
bool plainByte(unsigned char b) noexcept {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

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
  std::size_t plainFrom = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (plainByte(b)) {
      ++i;
      continue;
    }
    out.append(s.substr(plainFrom, i - plainFrom));
    if (b < 0x80) {
      appendEscapedAscii(out, b);
      ++i;
    } else {
      const text::Rune rune = text::decodeRune(s.substr(i));
      if (rune.size == 1) {
        out += "\\ufffd";
      } else if (rune.cp == 0x2028) {
        out += "\\u2028";
      } else if (rune.cp == 0x2029) {
        out += "\\u2029";
      } else {
        out.append(s.substr(i, rune.size));
      }
      i += rune.size;
    }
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
