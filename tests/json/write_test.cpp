/*
 * Checks the JSON writer by comparing its whole output with the expected text. Quoting is driven
 * through tables of byte strings, alone and between padding, and then through the reader and back;
 * Writer is driven through short call sequences. Both append to a string the caller owns, so each
 * case starts from an empty one.
 */
#include "json/json_write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "json/json_read.hpp"
#include "json/records.hpp"
#include "text/utf8.hpp"

namespace tavlo::json::testing {
namespace {

using ::testing::PrintToString;

// The result includes the surrounding quotes, so callers add them to the expected text or strip
// them.
std::string quotedJSON(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

TEST(AppendQuoted, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string_view name;
    // An owned string with an explicit length is needed for the NUL case: built from a bare
    // literal it would stop at the NUL and be empty.
    std::string in;
    std::string_view out;  // between the quotes
  };
  const Case cases[] = {
      {"plain", "plain text 123", "plain text 123"},
      {"empty", "", ""},
      {"quote", "a\"b", R"(a\"b)"},
      {"backslash", "a\\b", R"(a\\b)"},
      {"slash unchanged", "a/b", "a/b"},
      {"short control escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {"NUL", std::string("\0", 1), R"(\u0000)"},
      {"other control characters", "\x01\x0B\x0E\x1F", R"(\u0001\u000b\u000e\u001f)"},
      {"markup characters", "<a href=x&y>", R"(\u003ca href=x\u0026y\u003e)"},
      {"DEL unchanged", "\x7F", "\x7F"},
      {"printable ASCII unchanged", " !#$%'()*+,-.:;=?@[]^_`{|}~", " !#$%'()*+,-.:;=?@[]^_`{|}~"},
      {"non-ASCII unchanged", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"C1 control unchanged", "\xC2\x85", "\xC2\x85"},
      {"line separator", "a\xE2\x80\xA8" "b", R"(a\u2028b)"},
      {"paragraph separator", "\xE2\x80\xA9", R"(\u2029)"},
      {"neighbours of the separators", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      {"replacement character unchanged", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"invalid byte", "a\xFF" "b", R"(a\ufffdb)"},
      {"lone continuation byte", "\x80", R"(\ufffd)"},
      {"truncated sequence", "\xE2\x82", R"(\ufffd\ufffd)"},
      {"truncated before ASCII", "\xE2\x82<", R"(\ufffd\ufffd\u003c)"},
      {"overlong form", "\xC0\xAF", R"(\ufffd\ufffd)"},
      {"encoded surrogate", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(quotedJSON(c.in), "\"" + std::string(c.out) + "\"");
  }
}

// Plain text is taken sixteen bytes at a time, the last block overlapping the one
// before: every case gives the same escapes wherever it falls within or across blocks.
TEST(AppendQuoted, EscapesTheSameAtEveryOffset) {
  const std::string cases[] = {"\"", "\\", "<", ">", "&", std::string("\0", 1), "\x1F", "\x7F", "\xC3\xA9",
                               "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xFF",
                               "\x80", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  for (const std::string& c : cases) {
    const std::string escaped = quotedJSON(c).substr(1, quotedJSON(c).size() - 2);
    // Lengths 0 to 17 start the piece at each position of a sixteen-byte block and just past it.
    // With 15, the three bytes of E2 80 A8 straddle the first boundary.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31}) {
        SCOPED_TRACE(PrintToString(c) + " after " + std::to_string(before) + " bytes, before " + std::to_string(after));
        // Both pads are ASCII, so neither can complete a truncated sequence and change the
        // expected escape.
        const std::string pad1(before, 'a');
        const std::string pad2(after, 'z');
        EXPECT_EQ(quotedJSON(pad1 + c + pad2), "\"" + pad1 + escaped + pad2 + "\"");
        EXPECT_EQ(quotedJSON(pad1 + c + c + pad2), "\"" + pad1 + escaped + escaped + pad2 + "\"");
      }
    }
  }
}

TEST(AppendQuoted, ReadsBackAsTheRepairedText) {
  std::string every;
  // The counter is an int because an unsigned char would wrap before reaching 256. In ascending
  // order no lead byte is followed by a continuation byte, so everything from 0x80 up is
  // malformed.
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  const std::string inputs[] = {
      every,
      "<script>\xE2\x80\xA8\xE2\x80\xA9&\"\\",
      "\xF0\x9F\x98\x80\xED\xA0\x80\xF4\x90\x80\x80",
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(PrintToString(in));
    Bundle got;
    const ReadResult result = readJSON("{\"key\":" + quotedJSON(in) + "}", got);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(got.key, text::repairUtf8(in));
  }
}

TEST(Writer, PlacesCommasAndColons) {
  std::string out;
  Writer w(out);
  w.beginObject();
  w.key("a");
  w.beginArray();
  w.integer(1);
  w.string("x");
  w.beginObject();
  // An empty object still counts as an element of the array, so a comma must precede the next one.
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  w.key("b");
  w.beginObject();
  w.key("c");
  w.beginArray();
  w.endArray();
  w.key("d");
  w.string("");
  w.endObject();
  // Closing "b" returns to the outer object, which must remember that it already has members.
  w.key("e");
  w.integer(-5);
  w.endObject();
  EXPECT_EQ(out, R"({"a":[1,"x",{},[]],"b":{"c":[],"d":""},"e":-5})");
}

TEST(Writer, WritesIntegersInDecimal) {
  struct Case {
    std::int64_t value;
    std::string_view text;
  };
  // The minimum has no positive counterpart in 64 bits, so its digits cannot come from simply
  // negating the value.
  const Case cases[] = {
      {0, "0"},
      {80, "80"},
      {-1, "-1"},
      {65535, "65535"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out);
    w.beginArray();
    w.integer(c.value);
    // The second write shows that an integer makes the next element take a comma, as in [80,80].
    w.integer(c.value);
    w.endArray();
    EXPECT_EQ(out, "[" + std::string(c.text) + "," + std::string(c.text) + "]");
  }
}

TEST(Writer, EscapesKeysLikeStrings) {
  std::string out;
  Writer w(out);
  w.beginObject();
  w.key("<k>");
  w.string("v");
  w.endObject();
  EXPECT_EQ(out, R"({"\u003ck\u003e":"v"})");
}

}  // namespace
}  // namespace tavlo::json::testing
