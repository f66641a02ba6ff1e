/*
 * Pins down the UTF-8 helpers with tables of inputs and expected results, from decoding and
 * encoding single characters up to repairing, trimming, counting, upper-casing and comparing whole
 * strings. One rule runs through them: a byte that does not belong to a valid sequence counts as
 * one character of its own, and where text is rebuilt it becomes U+FFFD. The tables write
 * non-ASCII text as byte escapes, so the exact bytes under test are visible.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavlo::text {
namespace {

// U+FFFD in UTF-8. It takes three bytes, so repaired text can be longer than its source.
constexpr std::string_view kFFFD = "\xEF\xBF\xBD";

// Spells out expected results with one replacement for each bad byte.
std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The values sit on both sides of the points where the encoding grows, such as 0x7F and 0x80 or
// 0x7FF and 0x800, and on both sides of the surrogates, 0xD7FF and 0xE000. The input with a
// trailing x shows that the size covers the first character alone. A genuine U+FFFD has size 3,
// which sets it apart from the size 1 of a bad byte.
TEST(DecodeRune, ReadsValidCharactersOfEveryLength) {
  struct Case {
    std::string_view in;
    char32_t cp;
    std::size_t size;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string_view("\0", 1), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    // Names the failing row, as the EXPECT checks carry on after a failure. Printing the input as
    // a string escapes bytes that could not be shown.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    const Rune r = decodeRune(c.in);
    EXPECT_EQ(r.cp, c.cp);
    EXPECT_EQ(r.size, c.size);
  }
}

// A size of 1, even when several bytes belong to the broken sequence, lets a caller resume at the
// very next byte. In C3 followed by x, the x is therefore still read as a character and not
// swallowed with the lead byte.
TEST(DecodeRune, TakesOneByteOfAnInvalidSequence) {
  const std::string_view cases[] = {
      "\x80",              // lone continuation byte
      "\xBF",              //
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong two-byte form
      "\xE0\x80\x80",      // overlong three-byte form
      "\xE0\x9F\xBF",      //
      "\xF0\x80\x80\x80",  // overlong four-byte form
      "\xF0\x8F\xBF\xBF",  //
      "\xED\xA0\x80",      // encoded surrogate U+D800
      "\xED\xBF\xBF",      // encoded surrogate U+DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",  // lead bytes past F4
      "\xFF",              //
      "\xC3",              // truncated
      "\xE2\x82",          //
      "\xF0\x9F\x98",      //
      "\xC3x",             // continuation missing
      "\xE2\x82x",         //
  };
  for (const auto& in : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(in)));
    const Rune r = decodeRune(in);
    EXPECT_EQ(r.cp, kReplacement);
    EXPECT_EQ(r.size, 1u);
  }
}

TEST(AppendRune, EncodesAndRoundTrips) {
  for (char32_t cp : {char32_t{0}, char32_t{0x41}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                      char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string s;
    appendRune(s, cp);
    const Rune r = decodeRune(s);
    EXPECT_EQ(r.cp, cp);
    // The decoded size equals the whole string, so nothing was written besides the one character.
    EXPECT_EQ(r.size, s.size());
  }
  // Surrogates and values past 0x10FFFF have no valid encoding, so the replacement is written and
  // the output stays valid UTF-8.
  for (char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string s;
    appendRune(s, cp);
    EXPECT_EQ(s, kFFFD);
  }
}

TEST(IsSpace, IsExactlyTheListedSet) {
  // The run from 0x2000 to 0x200A is sampled at its ends and middle; its outer neighbours 0x1FFF
  // and 0x200B are in the list of others. kReplacement is there too, which fits bad bytes being
  // kept when text is trimmed.
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                             0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                             0x3000};
  for (char32_t cp : spaces) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_TRUE(isSpace(cp));
  }
  // Neighbours of the set and characters that look blank but are not white space.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                             0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x3001,
                             0x2027, 0x202A, 0x205E, kReplacement};
  for (char32_t cp : others) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_FALSE(isSpace(cp));
  }
}

// Replacement goes byte by byte, not by sequence: x F0 9F 98 becomes x and three U+FFFD, and a
// surrogate pair of six bytes becomes six. Text that already contains U+FFFD is valid, so finding
// that character does not prove the input was damaged.
TEST(RepairUtf8, ReplacesEachBadByte) {
  struct Case {
    std::string_view in;
    std::string out;
    bool valid;
  };
  // Some literals are split in two because a hex escape takes in all the hex digits after it:
  // without the split, \xFF and the letter b would be read as one number. Inputs holding a NUL
  // give their length, as they would otherwise end there.
  const Case cases[] = {
      {"", "", true},
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"a\xFF"
       "b",
       "a" + std::string(kFFFD) + "b", false},
      {"\xE2\x82", times(kFFFD, 2), false},                     // truncated sequence
      {"x\xF0\x9F\x98", "x" + times(kFFFD, 3), false},          //
      {"\xC0\xAF", times(kFFFD, 2), false},                     // overlong "/"
      {"\xED\xA0\x80", times(kFFFD, 3), false},                 // encoded surrogate
      {"\xED\xA0\x80\xED\xB0\x80", times(kFFFD, 6), false},     // encoded surrogate pair
      {"\xE2\x82x\xE2\x82\xAC", times(kFFFD, 2) + "x\xE2\x82\xAC", false},
      {std::string_view("a\0b", 3), std::string("a\0b", 3), true},
      {kFFFD, std::string(kFFFD), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(repairUtf8(c.in), c.out);
    EXPECT_EQ(validUtf8(c.in), c.valid);
    // Whatever the input was, the repaired text must itself pass the validity check.
    EXPECT_TRUE(validUtf8(repairUtf8(c.in)));
  }
}

// Trimming does not repair: the FF between two blanks comes back as the same byte, whereas
// trimRunes turns bad bytes into U+FFFD.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc\r\n", "abc"},
      {"\xC2\x85"
       "abc\xC2\x85",
       "abc"},                                                        // U+0085
      {"\xC2\xA0"
       "a b\xC2\xA0",
       "a b"},                                                        // U+00A0, inner blank kept
      {"\xE1\x9A\x80x\xE1\x9A\x80", "x"},                             // U+1680
      {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\x85", "x"},                 // U+2000, U+200A, U+2005
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                             // U+2028, U+2029
      {"\xE2\x80\xAFx\xE2\x81\x9F", "x"},                             // U+202F, U+205F
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},                             // U+3000
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},     // U+200B is not space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                             // U+FEFF is not space
      {" \xFF ", "\xFF"},                                             // a bad byte is text
      {" \t\xE3\x80\x80 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trimSpace(c.in), c.out);
  }
}

// The order of the steps shows in "  ab cd  " with n = 3: trimming gives "ab cd" and the cut
// leaves "ab " with its blank. Cutting first would keep two blanks and the a, and so end up with
// "a". Bad bytes use up the limit as well: a FF FE b with n = 3 keeps the a and two replacements
// and drops the b.
TEST(TrimRunes, TrimsOnceThenCutsToCodePoints) {
  struct Case {
    std::string_view in;
    std::size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"  abc  ", 10, "abc"},
      {"abcdef", 4, "abcd"},
      {"abcdef", 0, ""},
      {"a b", 2, "a "},                                  // the cut may end in white space
      {"  ab cd  ", 3, "ab "},                           // trimmed before the cut, not after
      {"\xE2\x80\x83\xC3\xA9t\xC3\xA9\xE2\x80\x83", 2, "\xC3\xA9t"},  // counts characters
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
      {"a\xFF\xFE"
       "b",
       3, "a" + times(kFFFD, 2)},                        // a bad byte is one character
      {" \xE2\x82 ", 5, times(kFFFD, 2)},
      {" \t ", 4, ""},
  };
  for (const auto& c : cases) {
    // The limit is part of the label because the same input appears with different limits.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)) + " n=" + std::to_string(c.n));
    EXPECT_EQ(trimRunes(c.in, c.n), c.out);
  }
}

// Counts agree with what the repair would produce: E2 82 is two characters, and the three bytes of
// an encoded surrogate are three. The nine bytes of é, € and an emoji also make three.
TEST(RuneCount, CountsCodePointsAndBadBytes) {
  struct Case {
    std::string_view in;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"\xED\xA0\x80", 3},
      {"\xE2\x82", 2},
      {"x\xE2\x82\xAC\xFF", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(runeCount(c.in), c.count);
  }
}

// A simple mapping turns one character into one character, so ß stays and does not become SS. The
// byte length may still change: ſ takes two bytes and its upper case S takes one, while a bad byte
// grows into the three bytes of U+FFFD.
TEST(ToUpperSimple, MapsEachCharacterByItsSimpleUpperCase) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"abc xyz 09", "ABC XYZ 09"},
      {"ABC", "ABC"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},        // é -> É
      {"\xC7\x85", "\xC7\x84"},                          // titlecase ǅ -> Ǆ
      {"\xC7\x86", "\xC7\x84"},                          // ǆ -> Ǆ
      {"\xC3\x9F", "\xC3\x9F"},                          // ß has no simple upper case
      {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
      {"\xCF\x82\xCF\x83", "\xCE\xA3\xCE\xA3"},          // ς σ -> Σ Σ
      {"\xD0\xB4\xD0\xB0", "\xD0\x94\xD0\x90"},          // да -> ДА
      {"\xC5\xBF", "S"},                                 // ſ -> S
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},                  // ﬁ: only a full mapping exists
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"a\xFF" "b", "A" + std::string(kFFFD) + "B"},
      {"\xED\xA0\x80", times(kFFFD, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(toUpperSimple(c.in), c.out);
  }
}

// Equal strings may differ in byte length, as k has one byte and the KELVIN SIGN three, so
// comparing sizes first would give wrong answers. Comparing simple upper case would not do either:
// ß and ẞ both stay as they are under it, yet they fold together.
TEST(EqualFold, ComparesUnderSimpleCaseFolding) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"ruleKey", "ruleKey", true},
      {"ruleKey", "RULEKEY", true},
      {"ruleKey", "rulekey", true},
      {"ruleKey", "ruleKe", false},
      {"ruleKey", "ruleKeys", false},
      {"", "", true},
      {"", "a", false},
      {"k", "\xE2\x84\xAA", true},                       // KELVIN SIGN
      {"K", "\xE2\x84\xAA", true},
      {"s", "\xC5\xBF", true},                           // LONG S
      {"S", "\xC5\xBF", true},
      {"\xC3\xA9", "\xC3\x89", true},                    // é É
      {"\xCF\x82", "\xCE\xA3", true},                    // ς Σ
      {"\xCF\x82", "\xCF\x83", true},                    // ς σ
      {"\xC7\x85", "\xC7\x86", true},                    // ǅ ǆ
      {"\xC3\x9F", "\xE1\xBA\x9E", true},                // ß ẞ
      {"\xC3\x9F", "ss", false},                         // full folding only
      {"i", "\xC4\xB0", false},                          // İ folds only to itself
      {"I", "\xC4\xB1", false},                          // ı folds only to itself
      {"\xC4\xB0", "\xC4\xB0", true},
      {"\xE2\x84\xAA", "\xE2\x84\xAB", false},           // KELVIN SIGN, ANGSTROM SIGN
      {"e\xCC\x81", "\xC3\xA9", false},                  // no normalisation
      {"a\xFF", "A\xFF", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.a)) + " vs " +
                 testing::PrintToString(std::string(c.b)));
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    // The table gives a pair in one order; swapping the arguments catches a comparison that folds
    // just one side.
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace tavlo::text
