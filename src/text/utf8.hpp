#pragma once
// UTF-8 text helpers shared by the JSON reader and writer and the store's rules.
// Invalid bytes are decoded one at a time as U+FFFD, as the JSON reader repairs them.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavlo::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;       // kReplacement for an invalid byte
  std::size_t size;  // bytes consumed, 1 for an invalid byte
};

// Decodes the character at the start of `s` (which must not be empty).
Rune decodeRune(std::string_view s) noexcept;
void appendRune(std::string& out, char32_t cp);

// Unicode white space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t cp) noexcept;

// Every invalid byte replaced by U+FFFD.
std::string repairUtf8(std::string_view s);
bool validUtf8(std::string_view s) noexcept;

std::string_view trimSpace(std::string_view s) noexcept;
// Trims white space once, then keeps at most the first n characters; invalid bytes become U+FFFD.
std::string trimRunes(std::string_view s, std::size_t n);
std::size_t runeCount(std::string_view s) noexcept;

// Simple (one-to-one) Unicode upper-case mapping of every character.
std::string toUpperSimple(std::string_view s);
// Equal ignoring case under Unicode simple case folding ("K" with U+212A, "s" with U+017F).
bool equalFold(std::string_view a, std::string_view b) noexcept;

}  // namespace tavlo::text
