// Fuzzes the UTF-8 text helpers with arbitrary bytes and checks the properties the
// store's rules rely on: repaired and trimmed texts are valid UTF-8, limits count
// characters, upper-casing and case-insensitive comparison agree with each other.
//
// Input: byte 0 is the character limit for trimRunes, byte 1 where the rest is cut into
// the two texts compared by equalFold; the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "text/utf8.hpp"

namespace {

using namespace tavlo::text;

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Well-formed UTF-8 after the table of well-formed byte sequences (no overlong forms,
// no surrogates, nothing past U+10FFFF), written independently of decodeRune.
bool wellFormed(std::string_view s) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b = at(i);
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b <= 0x7F) {
      length = 1;
    } else if (inRange(b, 0xC2, 0xDF)) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, lo = 0xA0;
    } else if (inRange(b, 0xE1, 0xEC) || inRange(b, 0xEE, 0xEF)) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      length = 4, lo = 0x90;
    } else if (inRange(b, 0xF1, 0xF3)) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    if (length > 1 && !inRange(at(i + 1), lo, hi)) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!inRange(at(i + k), 0x80, 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

bool allSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    if (!isSpace(r.cp)) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return asciiUpper(c); });
  return out;
}

bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) { return asciiUpper(a) == asciiUpper(b); }

// The dotless small i upper-cases to I, yet simple folding keeps it apart from i and I.
bool holdsDotlessI(std::string_view s) { return s.find("\xC4\xB1") != std::string_view::npos; }

void checkRepair(std::string_view s) {
  const std::string repaired = repairUtf8(s);
  FUZZ_CHECK(validUtf8(s) == wellFormed(s));
  FUZZ_CHECK(validUtf8(repaired) && wellFormed(repaired));
  FUZZ_CHECK(!validUtf8(s) || repaired == s);
  FUZZ_CHECK(repairUtf8(repaired) == repaired);
  FUZZ_CHECK(runeCount(repaired) == runeCount(s));
  FUZZ_CHECK(runeCount(s) <= s.size());

  // Decoding and encoding every character of a valid text gives it back byte for byte.
  std::string reencoded;
  for (std::string_view rest = repaired; !rest.empty();) {
    const Rune r = decodeRune(rest);
    FUZZ_CHECK(r.size >= 1 && r.size <= 4 && r.size <= rest.size());
    appendRune(reencoded, r.cp);
    rest.remove_prefix(r.size);
  }
  FUZZ_CHECK(reencoded == repaired);
}

void checkTrim(std::string_view s, std::size_t limit) {
  const std::string_view trimmed = trimSpace(s);
  if (!trimmed.empty()) {
    FUZZ_CHECK(trimmed.data() >= s.data() && trimmed.data() + trimmed.size() <= s.data() + s.size());
  }
  const std::size_t before = trimmed.empty() ? s.size() : static_cast<std::size_t>(trimmed.data() - s.data());
  const std::size_t after = trimmed.empty() ? 0 : s.size() - before - trimmed.size();
  FUZZ_CHECK(allSpace(s.substr(0, before)));
  FUZZ_CHECK(allSpace(s.substr(s.size() - after)));
  FUZZ_CHECK(trimSpace(trimmed) == trimmed);
  FUZZ_CHECK(trimmed.empty() == allSpace(s));

  const std::string kept = trimRunes(s, limit);
  const std::string repairedTrim = repairUtf8(trimmed);
  FUZZ_CHECK(validUtf8(kept));
  FUZZ_CHECK(runeCount(kept) == std::min(limit, runeCount(trimmed)));
  FUZZ_CHECK(repairedTrim.starts_with(kept));
}

void checkCase(std::string_view s, std::string_view a, std::string_view b) {
  const std::string upper = toUpperSimple(s);
  FUZZ_CHECK(validUtf8(upper));
  FUZZ_CHECK(runeCount(upper) == runeCount(s));
  if (ascii(s)) FUZZ_CHECK(upper == asciiUpper(s));

  FUZZ_CHECK(equalFold(s, s));
  FUZZ_CHECK(equalFold(s, repairUtf8(s)));
  if (!holdsDotlessI(s)) FUZZ_CHECK(equalFold(s, upper));

  const bool same = equalFold(a, b);
  FUZZ_CHECK(same == equalFold(b, a));
  if (same) FUZZ_CHECK(runeCount(a) == runeCount(b));
  if (ascii(a) && ascii(b)) FUZZ_CHECK(same == asciiEqualIgnoringCase(a, b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = data[0];
  const std::string_view s(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = data[1] % (s.size() + 1);

  checkRepair(s);
  checkTrim(s, limit);
  checkCase(s, s.substr(0, cut), s.substr(cut));
  return 0;
}
