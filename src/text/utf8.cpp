#include "text/utf8.hpp"

#include <utf8proc.h>

namespace tavlo::text {
namespace {

constexpr Rune kInvalid{kReplacement, 1};

bool continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Calls f(rune, bytes) for every character of s, invalid bytes one at a time.
template <class F>
void forEachRune(std::string_view s, F&& f) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    f(r, s.substr(0, r.size));
    s.remove_prefix(r.size);
  }
}

bool invalidByte(const Rune& r, std::string_view bytes) noexcept {
  return r.size == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80;
}

// Appends the character's bytes, or U+FFFD for a byte that is not valid UTF-8.
void appendRepaired(std::string& out, const Rune& r, std::string_view bytes) {
  if (invalidByte(r, bytes)) {
    appendRune(out, kReplacement);
  } else {
    out.append(bytes);
  }
}

// The representative of cp's class under simple case folding. Upper-casing first
// joins the characters that share an upper case (s, S and U+017F; k, K and U+212A);
// lower-casing then picks one member. The dotted capital I and the dotless small i
// would land in the class of i that way, but simple folding keeps each of them apart.
char32_t foldCase(char32_t cp) noexcept {
  if (cp < 0x80) {
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  }
  if (cp == 0x130 || cp == 0x131) {
    return cp;
  }
  const auto c = static_cast<utf8proc_int32_t>(cp);
  return static_cast<char32_t>(utf8proc_tolower(utf8proc_toupper(c)));
}

}  // namespace

Rune decodeRune(std::string_view s) noexcept {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  std::size_t size = 0;
  char32_t cp = 0;
  // The allowed range of the second byte shuts out overlong forms, surrogates
  // and code points past U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() < size) {
    return kInvalid;
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) {
    return kInvalid;
  }
  cp = (cp << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!continuation(b)) {
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, size};
}

void appendRune(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = kReplacement;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isSpace(char32_t cp) noexcept {
  switch (cp) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

std::string repairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  forEachRune(s, [&](const Rune& r, std::string_view bytes) { appendRepaired(out, r, bytes); });
  return out;
}

bool validUtf8(std::string_view s) noexcept {
  bool valid = true;
  forEachRune(s, [&](const Rune& r, std::string_view bytes) {
    valid = valid && !invalidByte(r, bytes);
  });
  return valid;
}

std::string_view trimSpace(std::string_view s) noexcept {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seenText = false;
  std::size_t pos = 0;
  forEachRune(s, [&](const Rune& r, std::string_view) {
    if (!isSpace(r.cp)) {
      if (!seenText) {
        begin = pos;
        seenText = true;
      }
      end = pos + r.size;
    }
    pos += r.size;
  });
  return s.substr(begin, end - begin);
}

std::string trimRunes(std::string_view s, std::size_t n) {
  std::string out;
  std::string_view rest = trimSpace(s);
  for (std::size_t kept = 0; kept < n && !rest.empty(); ++kept) {
    const Rune r = decodeRune(rest);
    appendRepaired(out, r, rest.substr(0, r.size));
    rest.remove_prefix(r.size);
  }
  return out;
}

std::size_t runeCount(std::string_view s) noexcept {
  std::size_t count = 0;
  forEachRune(s, [&](const Rune&, std::string_view) { ++count; });
  return count;
}

std::string toUpperSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  forEachRune(s, [&](const Rune& r, std::string_view) {
    // utf8proc upper-cases U+00DF to U+1E9E; the simple mapping has no upper case for it.
    if (r.cp == 0xDF) {
      appendRune(out, r.cp);
    } else {
      appendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r.cp))));
    }
  });
  return out;
}

bool equalFold(std::string_view a, std::string_view b) noexcept {
  while (!a.empty() && !b.empty()) {
    const Rune ra = decodeRune(a);
    const Rune rb = decodeRune(b);
    if (ra.cp != rb.cp && foldCase(ra.cp) != foldCase(rb.cp)) {
      return false;
    }
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

}  // namespace tavlo::text
