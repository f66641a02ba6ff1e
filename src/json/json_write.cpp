#include "json/json_write.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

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

// Writes the escape of an ASCII byte of class kEscape at `o`; returns the end.
char* writeEscapedAscii(char* o, unsigned char b) {
  static constexpr char kHex[] = "0123456789abcdef";
  char shortForm = 0;
  switch (b) {
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    case '\b': shortForm = 'b'; break;
    case '\f': shortForm = 'f'; break;
    case '\n': shortForm = 'n'; break;
    case '\r': shortForm = 'r'; break;
    case '\t': shortForm = 't'; break;
    default: break;
  }
  *o++ = '\\';
  if (shortForm != 0) {
    *o++ = shortForm;
    return o;
  }
  std::memcpy(o, "u00", 3);
  o[3] = kHex[b >> 4];
  o[4] = kHex[b & 0xF];
  return o + 5;
}

// Sixteen bytes as one value: the compiler's vector extension, which becomes SSE2 on
// x86-64 and NEON on ARM.
using Block = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kBlockSize = sizeof(Block);

Block loadBlock(const char* p) {
  Block block;
  std::memcpy(&block, p, sizeof block);
  return block;
}

// Whether any byte of the block is not kPlain: a control character, one of " \\ < > &,
// or a byte of a multi-byte sequence.
bool needsLook(Block b) {
  const auto marked = (b < 0x20) | (b >= 0x80) | (b == '"') | (b == '\\') | (b == '<') | (b == '>') | (b == '&');
  std::uint64_t halves[2];
  std::memcpy(halves, &marked, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The length of the valid UTF-8 sequence of two to four bytes at `p` (`size` bytes left),
// or 0. The second byte's range shuts out overlong forms, surrogates and code points
// past U+10FFFF, as text::decodeRune does.
std::size_t validSequenceLength(const char* p, std::size_t size) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  std::size_t length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (size < length) return 0;
  const auto b1 = static_cast<unsigned char>(p[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((static_cast<unsigned char>(p[k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// U+2028 and U+2029, which JavaScript does not allow raw in strings.
bool isLineOrParagraphSeparator(const char* p, std::size_t length) {
  return length == 3 && static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
         (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9);
}

// Writes `size` bytes at `data` as a quoted JSON string at `o`, which has room for
// 6 * size + 2 bytes (so also for a block copied ahead); returns the end.
char* writeQuoted(char* o, const char* data, std::size_t size) {
  *o++ = '"';
  std::size_t i = 0;
  while (i < size) {
    // Sixteen plain bytes at a time, copied before they are looked at; the bytes of a
    // block that needs a look go one by one over that copy.
    std::size_t lookUntil = size;
    if (i + kBlockSize <= size) {
      const Block block = loadBlock(data + i);
      std::memcpy(o, &block, sizeof block);
      if (!needsLook(block)) {
        i += kBlockSize;
        o += kBlockSize;
        continue;
      }
      lookUntil = i + kBlockSize;
    } else if (size >= kBlockSize && !needsLook(loadBlock(data + size - kBlockSize))) {
      // The last block of the text, overlapping bytes already written: being plain,
      // those were written as they are, just before `o`.
      const std::size_t overlap = kBlockSize - (size - i);
      std::memcpy(o - overlap, data + size - kBlockSize, kBlockSize);
      o += size - i;
      break;
    }
    while (i < lookUntil) {
      const auto b = static_cast<unsigned char>(data[i]);
      switch (kByteClass[b]) {
        case kPlain:
          *o++ = static_cast<char>(b);
          ++i;
          break;
        case kEscape:
          o = writeEscapedAscii(o, b);
          ++i;
          break;
        case kMultibyte: {
          const std::size_t length = validSequenceLength(data + i, size - i);
          if (length == 0) {
            std::memcpy(o, "\\ufffd", 6);
            o += 6;
            ++i;
          } else if (isLineOrParagraphSeparator(data + i, length)) {
            std::memcpy(o, b == 0xE2 && static_cast<unsigned char>(data[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
            o += 6;
            i += length;
          } else {
            // Two to four bytes, copied one by one: a call to memcpy costs more.
            for (std::size_t k = 0; k < length; ++k) o[k] = data[i + k];
            o += length;
            i += length;
          }
          break;
        }
      }
    }
  }
  *o++ = '"';
  return o;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  // Written in place: no byte grows to more than six ("\\u00xx", "\\ufffd").
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + 6 * s.size() + 2, [s, start](char* buffer, std::size_t) {
    return static_cast<std::size_t>(writeQuoted(buffer + start, s.data(), s.size()) - buffer);
  });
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

void Writer::plainKey(std::string_view name) {
  separate();
  out_.push_back('"');
  out_.append(name);
  out_.append("\":");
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
