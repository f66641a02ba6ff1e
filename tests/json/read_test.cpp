/*
 * Fixes what the JSON reader accepts, what it stores and which error it reports. Most tests are
 * tables of bodies that expectReads runs through readJSON into a new Bundle, comparing either the
 * whole record or the error code. Tests that need another record type, a body limit or an error
 * offset have their own loop. The later tests turn to checkSyntax, which judges a body without
 * filling a record, and to the texts of the errors. Several rows exist only to settle which of two
 * possible errors is reported.
 */
#include "json/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "json/records.hpp"

namespace tavlo::json::testing {
namespace {

using ::testing::PrintToString;

// The UTF-8 form of U+FFFD, the replacement character that stands in the result for each part of a
// string that could not be decoded.
const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
  std::string_view name;
  std::string body;
  // Holds either the complete record expected or the error code. Members a row does not name must
  // keep their defaults, because the whole Bundle is compared.
  std::expected<Bundle, ReadErrc> want;
};

// Wrapping the code in std::unexpected lets a table row turn it into the error side of `want`.
std::unexpected<ReadErrc> fails(ReadErrc code) { return std::unexpected(code); }

// Runs each row even when an earlier one failed. ADD_FAILURE with continue is used where the
// outcome is of the wrong kind, since there is then no error to ask for a code, or no complete
// record worth comparing.
void expectReads(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + PrintToString(c.body));
    Bundle got;
    const ReadResult result = readJSON(c.body, got);
    if (c.want) {
      if (!result) {
        ADD_FAILURE() << "refused: " << result.error().message();
        continue;
      }
      EXPECT_EQ(got, *c.want);
    } else {
      if (result) {
        ADD_FAILURE() << "accepted, read " << PrintToString(got);
        continue;
      }
      EXPECT_EQ(result.error().code, c.want.error()) << result.error().message();
    }
  }
}

// `levels` arrays nested in one another.
std::string nestedArrays(std::size_t levels) {
  // For example, 3 gives "[[[]]]", and 0 gives an empty string, which is not a JSON value.
  return std::string(levels, '[') + std::string(levels, ']');
}

// Names are compared after their escapes are decoded and with Unicode case folding, not just
// ASCII: the Kelvin sign U+212A folds to k and the long s U+017F to s, while the dotless i U+0131
// does not fold to i. A name that matches nothing is skipped without error, so those rows expect
// an untouched Bundle.
TEST(ReadJSON, MatchesMemberNamesIgnoringCase) {
  // One literal below is split as "\xAA" "EY" because E is a hex digit and would otherwise be read
  // as part of the escape before it.
  const Case cases[] = {
      {"exact", R"({"key":"v"})", Bundle{.key = "v"}},
      {"capitals", R"({"KEY":"v","COUNT":3})", Bundle{.key = "v", .count = 3}},
      {"mixed", R"({"kEy":"v","Count":3})", Bundle{.key = "v", .count = 3}},
      {"escaped name", R"({"\u006Bey":"v","c\u006Funt":4})", Bundle{.key = "v", .count = 4}},
      {"kelvin sign escaped", R"({"\u212Aey":"v"})", Bundle{.key = "v"}},
      {"kelvin sign raw", "{\"\xE2\x84\xAA" "EY\":\"v\"}", Bundle{.key = "v"}},
      {"long s", "{\"tag\xC5\xBF\":{\"a\":\"b\"}}", Bundle{.tags = {{"a", "b"}}}},
      {"nested records", R"({"ITEMS":[{"ID":"x","Port":1}]})",
       Bundle{.items = {{.id = "x", .port = 1}}}},
      {"longer name", R"({"keys":"v"})", Bundle{}},
      {"shorter name", R"({"ke":"v"})", Bundle{}},
      {"name with blank", R"({"key ":"v"})", Bundle{}},
      {"accented name", R"({"k\u00e9y":"v"})", Bundle{}},
      {"dotless i is not i", R"({"\u0131tems":[{}]})", Bundle{}},
  };
  expectReads(cases);
}

TEST(ReadJSON, CapitalisedRuleKeyFillsRuleKey) {
  AssignmentBody got;
  ASSERT_TRUE(readJSON(R"({"RULEKEY":"r1","GROUPID":"g"})", got));
  EXPECT_EQ(got, (AssignmentBody{.ruleKey = "r1", .groupId = "g"}));
}

// Twins has two keys that differ only in case. An exact match is looked for first and folding is
// only the fallback, so "Value" and "value" in one body fill separate members, and neither
// overwrites the other.
TEST(ReadJSON, ExactNameWinsOverFoldedOne) {
  struct TwinCase {
    std::string body;
    Twins want;
  };
  const TwinCase cases[] = {
      {R"({"Value":"u"})", {.lower = "", .upper = "u"}},
      {R"({"value":"l"})", {.lower = "l", .upper = ""}},
      {R"({"Value":"u","value":"l"})", {.lower = "l", .upper = "u"}},
      // Without an exact match the first described key takes the member.
      {R"({"VALUE":"x"})", {.lower = "x", .upper = ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Twins got;
    ASSERT_TRUE(readJSON(c.body, got));
    EXPECT_EQ(got, c.want);
  }
}

// Most rows give a member twice, so that there is a value for null to keep or clear. After
// {"key":"a","key":null} the text is still "a", but a list or map that had entries ends up empty.
// Inside containers null counts as an entry: a map value becomes an empty text, even over an
// earlier "1", and a list element becomes a default record.
TEST(ReadJSON, NullEmptiesListsAndMapsAndLeavesTextsAndNumbers) {
  const Case cases[] = {
      {"text", R"({"key":"a","key":null})", Bundle{.key = "a"}},
      {"integer", R"({"count":7,"count":null})", Bundle{.count = 7}},
      {"map", R"({"tags":{"a":"1"},"tags":null})", Bundle{}},
      {"list", R"({"items":[{"id":"x"}],"items":null})", Bundle{}},
      {"all missing", R"({"key":null,"count":null,"tags":null,"items":null})", Bundle{}},
      {"map value", R"({"tags":{"a":null,"b":"2"}})", Bundle{.tags = {{"a", ""}, {"b", "2"}}}},
      {"map value after text", R"({"tags":{"a":"1","a":null}})", Bundle{.tags = {{"a", ""}}}},
      {"list elements", R"({"items":[null,{"id":"x","port":2},null]})",
       Bundle{.items = {{}, {.id = "x", .port = 2}, {}}}},
      {"inside a record", R"({"items":[{"id":"x","id":null,"port":3,"port":null}]})",
       Bundle{.items = {{.id = "x", .port = 3}}}},
  };
  expectReads(cases);
}

// A repeated list or map replaces the earlier one and is not merged with it: tags with a and b,
// followed by tags with c, leave only c. Repeats are recognised after folding, so "KEY" overrides
// "key".
TEST(ReadJSON, LaterMemberWins) {
  const Case cases[] = {
      {"text", R"({"key":"a","key":"b"})", Bundle{.key = "b"}},
      {"text folded", R"({"key":"a","KEY":"b"})", Bundle{.key = "b"}},
      {"integer", R"({"count":1,"count":2})", Bundle{.count = 2}},
      {"map replaced", R"({"tags":{"a":"1","b":"2"},"tags":{"c":"3"}})",
       Bundle{.tags = {{"c", "3"}}}},
      {"map emptied", R"({"tags":{"a":"1"},"tags":{}})", Bundle{}},
      {"map key twice", R"({"tags":{"a":"1","a":"2"}})", Bundle{.tags = {{"a", "2"}}}},
      {"list replaced", R"({"items":[{"id":"x"}],"items":[{"id":"y"},{"id":"z"}]})",
       Bundle{.items = {{.id = "y"}, {.id = "z"}}}},
      {"list emptied", R"({"items":[{"id":"x"}],"items":[]})", Bundle{}},
  };
  expectReads(cases);
}

TEST(ReadJSON, SkipsUnknownMembersOfAnyShape) {
  const Case cases[] = {
      {"every shape",
       R"({"other":[1,{"a":[true,false,null]},"s",-0.5e-3],"key":"k","more":{"x":{"y":[]}},)"
       R"("n":-1.5E+3,"t":true,"f":false,"z":null,"e":{},"s":"\"\\\ud800"})",
       Bundle{.key = "k"}},
      {"inside list elements", R"({"items":[{"id":"x","extra":{"deep":[[{}]]},"port":3}]})",
       Bundle{.items = {{.id = "x", .port = 3}}}},
      {"missing members", R"({"count":5})", Bundle{.count = 5}},
      {"unknown member with a syntax error", R"({"other":[1,],"key":"k"})",
       fails(ReadErrc::syntax)},
      {"unknown member with a bad escape", R"({"other":"\q"})", fails(ReadErrc::syntax)},
      {"unknown member with a control byte", "{\"other\":\"a\x01\"}", fails(ReadErrc::syntax)},
      {"unknown member cut short", R"({"other":{"a":[1,2)", fails(ReadErrc::endOfInput)},
  };
  expectReads(cases);
}

// A value of the wrong type is still read to its end before it is refused. That is why
// {"count":[1,]} reports the syntax error inside the array and not wrongType.
TEST(ReadJSON, RefusesValuesOfTheWrongType) {
  const Case cases[] = {
      {"text from number", R"({"key":1})", fails(ReadErrc::wrongType)},
      {"text from object", R"({"key":{}})", fails(ReadErrc::wrongType)},
      {"text from array", R"({"key":["a"]})", fails(ReadErrc::wrongType)},
      {"text from true", R"({"key":true})", fails(ReadErrc::wrongType)},
      {"text from false", R"({"key":false})", fails(ReadErrc::wrongType)},
      {"integer from string", R"({"count":"80"})", fails(ReadErrc::wrongType)},
      {"integer from object", R"({"count":{}})", fails(ReadErrc::wrongType)},
      {"integer from array", R"({"count":[80]})", fails(ReadErrc::wrongType)},
      {"integer from true", R"({"count":true})", fails(ReadErrc::wrongType)},
      {"map from array", R"({"tags":[]})", fails(ReadErrc::wrongType)},
      {"map from string", R"({"tags":"a"})", fails(ReadErrc::wrongType)},
      {"map from number", R"({"tags":1})", fails(ReadErrc::wrongType)},
      {"map value number", R"({"tags":{"a":1}})", fails(ReadErrc::wrongType)},
      {"map value object", R"({"tags":{"a":{}}})", fails(ReadErrc::wrongType)},
      {"map value array", R"({"tags":{"a":[]}})", fails(ReadErrc::wrongType)},
      {"map value true", R"({"tags":{"a":true}})", fails(ReadErrc::wrongType)},
      {"list from object", R"({"items":{}})", fails(ReadErrc::wrongType)},
      {"list from string", R"({"items":"x"})", fails(ReadErrc::wrongType)},
      {"list element string", R"({"items":["x"]})", fails(ReadErrc::wrongType)},
      {"list element number", R"({"items":[1]})", fails(ReadErrc::wrongType)},
      {"list element array", R"({"items":[[]]})", fails(ReadErrc::wrongType)},
      {"list element true", R"({"items":[true]})", fails(ReadErrc::wrongType)},
      {"member of a list element", R"({"items":[{"port":"1"}]})", fails(ReadErrc::wrongType)},
      {"text member of a list element", R"({"items":[{"id":2}]})", fails(ReadErrc::wrongType)},
      // A syntax error inside the value is reported as such.
      {"broken array for an integer", R"({"count":[1,]})", fails(ReadErrc::syntax)},
      {"broken object for a text", R"({"key":{"a"}})", fails(ReadErrc::syntax)},
  };
  expectReads(cases);
}

// The grammar is checked first, then the form, then the range. So 01 is a syntax error, 1.0 and
// 8e1 are wrongType although their values are whole, and only plain digits can be outOfRange. The
// negative range reaches one further than the positive: 9223372036854775808 is refused, but the
// same digits after a minus are the smallest value.
TEST(ReadJSON, IntegersMustBeWholeAndInRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"zero", R"({"count":0})", Bundle{.count = 0}},
      {"negative zero", R"({"count":-0})", Bundle{.count = 0}},
      {"port", R"({"count":80})", Bundle{.count = 80}},
      {"negative", R"({"count":-80})", Bundle{.count = -80}},
      {"largest", R"({"count":9223372036854775807})", Bundle{.count = kMax}},
      {"smallest", R"({"count":-9223372036854775808})", Bundle{.count = kMin}},
      {"two to the 63", R"({"count":9223372036854775808})", fails(ReadErrc::outOfRange)},
      {"below smallest", R"({"count":-9223372036854775809})", fails(ReadErrc::outOfRange)},
      {"two to the 64", R"({"count":18446744073709551616})", fails(ReadErrc::outOfRange)},
      {"many digits", R"({"count":100000000000000000000000000000})", fails(ReadErrc::outOfRange)},
      {"fraction", R"({"count":80.5})", fails(ReadErrc::wrongType)},
      {"zero fraction", R"({"count":1.0})", fails(ReadErrc::wrongType)},
      {"exponent", R"({"count":8e1})", fails(ReadErrc::wrongType)},
      {"capital exponent", R"({"count":1E2})", fails(ReadErrc::wrongType)},
      {"zero exponent", R"({"count":0e0})", fails(ReadErrc::wrongType)},
      {"negative fraction", R"({"count":-1.5})", fails(ReadErrc::wrongType)},
      {"leading zero", R"({"count":01})", fails(ReadErrc::syntax)},
      {"negative leading zero", R"({"count":-01})", fails(ReadErrc::syntax)},
      {"plus sign", R"({"count":+1})", fails(ReadErrc::syntax)},
      {"bare fraction", R"({"count":.5})", fails(ReadErrc::syntax)},
      {"dot without digits", R"({"count":1.})", fails(ReadErrc::syntax)},
      {"exponent without digits", R"({"count":1e})", fails(ReadErrc::syntax)},
      {"lone minus", R"({"count":-})", fails(ReadErrc::syntax)},
      {"hexadecimal", R"({"count":0x10})", fails(ReadErrc::syntax)},
      {"NaN", R"({"count":NaN})", fails(ReadErrc::syntax)},
      {"Infinity", R"({"count":-Infinity})", fails(ReadErrc::syntax)},
  };
  expectReads(cases);
}

// Other kinds of value are refused only once they have been read through: "[]" is notAnObject, but
// "[1," is endOfInput. In the same way "nul" is a literal that was cut short, while "Null" goes
// wrong at its first letter and is a syntax error.
TEST(ReadJSON, AcceptsOnlyAnObjectOrNullAtTheTop) {
  const Case cases[] = {
      {"null", "null", Bundle{}},
      {"null between white space", " \t\r\nnull\n", Bundle{}},
      {"empty object", "{}", Bundle{}},
      {"object between white space", "  {\"key\":\"a\"}\r\n", Bundle{.key = "a"}},
      {"array", "[]", fails(ReadErrc::notAnObject)},
      {"array of objects", R"([{"key":"a"}])", fails(ReadErrc::notAnObject)},
      {"string", R"("text")", fails(ReadErrc::notAnObject)},
      {"number", "1", fails(ReadErrc::notAnObject)},
      {"fraction", "-1.5", fails(ReadErrc::notAnObject)},
      {"true", "true", fails(ReadErrc::notAnObject)},
      {"false", "false", fails(ReadErrc::notAnObject)},
      {"capital null", "Null", fails(ReadErrc::syntax)},
      {"empty body", "", fails(ReadErrc::endOfInput)},
      {"white space only", " \n\t\r ", fails(ReadErrc::endOfInput)},
      {"open brace", "{", fails(ReadErrc::endOfInput)},
      {"name only", R"({"key")", fails(ReadErrc::endOfInput)},
      {"colon", R"({"key":)", fails(ReadErrc::endOfInput)},
      {"value without close", R"({"key":"a")", fails(ReadErrc::endOfInput)},
      {"after comma", R"({"key":"a",)", fails(ReadErrc::endOfInput)},
      {"cut null", "nul", fails(ReadErrc::endOfInput)},
      {"cut array", "[1,", fails(ReadErrc::endOfInput)},
  };
  expectReads(cases);
}

// Once the top value is complete, whatever follows is extraJson, even where the same bytes would
// give another error elsewhere: "{} {" is not reported as endOfInput. White space means space,
// tab, line feed and carriage return alone. The row with the NUL byte passes a length, because a
// string built from the bare literal would stop before that byte.
TEST(ReadJSON, RefusesAnythingButWhiteSpaceAfterTheValue) {
  const Case cases[] = {
      {"two objects", "{}{}", fails(ReadErrc::extraJson)},
      {"second object filled", R"({"key":"a"} {"key":"b"})", fails(ReadErrc::extraJson)},
      {"stray text", R"({"key":"a"} x)", fails(ReadErrc::extraJson)},
      {"object then null", "{} null", fails(ReadErrc::extraJson)},
      {"null then null", "null null", fails(ReadErrc::extraJson)},
      {"null then object", "null{}", fails(ReadErrc::extraJson)},
      {"closing bracket", "{}]", fails(ReadErrc::extraJson)},
      {"second value cut", "{} {", fails(ReadErrc::extraJson)},
      {"NUL byte", std::string("{}\0", 3), fails(ReadErrc::extraJson)},
      {"form feed", "{}\f", fails(ReadErrc::extraJson)},
      {"vertical tab", "{}\v", fails(ReadErrc::extraJson)},
      {"no-break space", "{}\xC2\xA0", fails(ReadErrc::extraJson)},
      {"JSON white space", "{\"key\":\"a\"} \n\r\t \n", Bundle{.key = "a"}},
  };
  expectReads(cases);
}

// These bodies go wrong at a byte that is present, which makes them syntax errors and not
// endOfInput. In {"x":tru} the brace stands where the e should be, so the literal is wrong rather
// than cut off.
TEST(ReadJSON, FollowsTheGrammarStrictly) {
  const Case cases[] = {
      {"trailing comma", R"({"key":"a",})", fails(ReadErrc::syntax)},
      {"lone comma", "{,}", fails(ReadErrc::syntax)},
      {"missing colon", R"({"key" "a"})", fails(ReadErrc::syntax)},
      {"double colon", R"({"key"::"a"})", fails(ReadErrc::syntax)},
      {"missing comma", R"({"key":"a" "count":1})", fails(ReadErrc::syntax)},
      {"bare name", R"({key:"a"})", fails(ReadErrc::syntax)},
      {"single quotes", R"({'key':'a'})", fails(ReadErrc::syntax)},
      {"single-quoted value", R"({"key":'a'})", fails(ReadErrc::syntax)},
      {"comment", R"({"key":"a" /* c */})", fails(ReadErrc::syntax)},
      {"line comment", "{\"key\":\"a\" // c\n}", fails(ReadErrc::syntax)},
      {"array trailing comma", R"({"x":[1,2,]})", fails(ReadErrc::syntax)},
      {"array leading comma", R"({"x":[,1]})", fails(ReadErrc::syntax)},
      {"list trailing comma", R"({"items":[{},]})", fails(ReadErrc::syntax)},
      {"map trailing comma", R"({"tags":{"a":"b",}})", fails(ReadErrc::syntax)},
      {"cut literal", R"({"x":tru})", fails(ReadErrc::syntax)},
      {"literal case", R"({"x":nulL})", fails(ReadErrc::syntax)},
      {"vertical tab between tokens", "{\v\"key\":\"a\"}", fails(ReadErrc::syntax)},
      {"no-break space between tokens", "{\xC2\xA0\"key\":\"a\"}", fails(ReadErrc::syntax)},
      {"byte order mark", "\xEF\xBB\xBF{}", fails(ReadErrc::syntax)},
      {"array closes object", R"({"key":"a"])", fails(ReadErrc::syntax)},
  };
  expectReads(cases);
}

TEST(ReadJSON, DecodesStringsAndRepairsBadUtf8) {
  struct StringCase {
    std::string_view name;
    // Pasted into the body unchanged, so escapes reach the reader undecoded and a bare quote here
    // would end the value early.
    std::string raw;  // between the quotes of the value
    std::string want;
  };
  const StringCase cases[] = {
      {"plain", "plain", "plain"},
      {"short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {"unicode escapes", R"(\u0041\u00e9\u4E2D)", "A\xC3\xA9\xE4\xB8\xAD"},
      {"escaped NUL", R"(a\u0000b)", std::string("a\0b", 3)},
      {"raw UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"DEL", "\x7F", "\x7F"},
      {"surrogate pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {"surrogate pair in capitals", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"(\ud800)", kFFFD},
      {"lone low surrogate", R"(\udc00)", kFFFD},
      // Both ends of both surrogate ranges, and the code points just outside them.
      {"first high with first low", R"(\ud800\udc00)", "\xF0\x90\x80\x80"},
      {"first high with last low", R"(\ud800\udfff)", "\xF0\x90\x8F\xBF"},
      {"last high with first low", R"(\udbff\udc00)", "\xF4\x8F\xB0\x80"},
      {"last high with last low: U+10FFFF", R"(\udbff\udfff)", "\xF4\x8F\xBF\xBF"},
      {"lone last high surrogate", R"(\udbff)", kFFFD},
      {"lone last low surrogate", R"(\udfff)", kFFFD},
      {"last high then last high", R"(\udbff\udbff)", kFFFD + kFFFD},
      {"below the high range", R"(\ud7ff)", "\xED\x9F\xBF"},
      {"high then above the low range", R"(\udbff\ue000)", kFFFD + "\xEE\x80\x80"},
      {"high surrogate inside text", R"(a\ud800b)", "a" + kFFFD + "b"},
      {"high surrogate then other escape", R"(\ud800\u0041)", kFFFD + "A"},
      {"high surrogate then short escape", R"(\ud800\n)", kFFFD + "\n"},
      {"two high surrogates then low", R"(\ud800\ud800\udc00)", kFFFD + "\xF0\x90\x80\x80"},
      {"low before high", R"(\udc00\ud800)", kFFFD + kFFFD},
      {"high surrogate then encoded low", "\\ud83d\xED\xB8\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"invalid byte", "a\xFF" "b", "a" + kFFFD + "b"},
      {"truncated sequence", "\xE2\x82", kFFFD + kFFFD},
      {"overlong form", "\xC0\xAF", kFFFD + kFFFD},
      {"encoded surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"replacement character", kFFFD, kFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Bundle got;
    const ReadResult result = readJSON("{\"key\":\"" + c.raw + "\"}", got);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(got.key, c.want);
  }
}

TEST(ReadJSON, RepairsMemberNamesToo) {
  const Case cases[] = {
      {"map keys", R"({"tags":{"x\uDC00y":"c","\ud800":"a"}})",
       Bundle{.tags = {{kFFFD, "a"}, {"x" + kFFFD + "y", "c"}}}},
      {"raw bad byte and lone surrogate give the same key", "{\"tags\":{\"\xFF\":\"a\",\"\\ud800\":\"b\"}}",
       Bundle{.tags = {{kFFFD, "b"}}}},
  };
  expectReads(cases);
}

TEST(ReadJSON, RefusesMalformedStrings) {
  const Case cases[] = {
      {"control byte", "{\"key\":\"a\x01\"}", fails(ReadErrc::syntax)},
      {"raw line feed", "{\"key\":\"a\nb\"}", fails(ReadErrc::syntax)},
      {"raw tab", "{\"key\":\"a\tb\"}", fails(ReadErrc::syntax)},
      {"raw NUL", std::string("{\"key\":\"\0\"}", 11), fails(ReadErrc::syntax)},
      {"unknown escape", R"({"key":"\x41"})", fails(ReadErrc::syntax)},
      {"escaped quote mark", R"({"key":"\'"})", fails(ReadErrc::syntax)},
      {"capital U", R"({"key":"\U0041"})", fails(ReadErrc::syntax)},
      {"short unicode escape", R"({"key":"\u12"})", fails(ReadErrc::syntax)},
      {"bad hex digit", R"({"key":"\u12G4"})", fails(ReadErrc::syntax)},
      {"bad escape after high surrogate", R"({"key":"\ud800\u12G4"})", fails(ReadErrc::syntax)},
      {"control byte in a name", "{\"k\x1F\":\"a\"}", fails(ReadErrc::syntax)},
      {"unterminated", R"({"key":"abc)", fails(ReadErrc::endOfInput)},
      {"cut after backslash", R"({"key":"abc\)", fails(ReadErrc::endOfInput)},
      {"cut inside unicode escape", R"({"key":"\u00)", fails(ReadErrc::endOfInput)},
  };
  expectReads(cases);
}

// Arrays and objects share one depth count, in members that are stored as well as in those that
// are skipped. With limit - 1 arrays inside the outer object the body is exactly at the limit; one
// more is tooDeep. Excess depth is noticed while a value is still being read, so it takes
// precedence over wrongType, and over endOfInput in the row of 100000 open brackets.
TEST(ReadJSON, ReadsNestingUpToTheLimit) {
  struct DepthCase {
    std::string_view name;
    std::string body;
    // There is no record to compare here, so {} simply means that the body is accepted.
    std::expected<void, ReadErrc> want;
  };
  const auto arraysIn = [](std::string_view before, std::size_t levels, std::string_view after) {
    return std::string(before) + nestedArrays(levels) + std::string(after);
  };
  // The innermost 1 is a number and adds no level: objectsIn(2) gives {"a":{"a":1}}, two levels
  // deep.
  const auto objectsIn = [](std::size_t levels) {
    std::string body;
    for (std::size_t i = 0; i < levels; ++i) body += "{\"a\":";
    body += "1";
    body += std::string(levels, '}');
    return body;
  };
  const std::size_t limit = kMaxDepth;
  const DepthCase cases[] = {
      // The outer object counts as one level.
      {"arrays in an unknown member", arraysIn(R"({"x":)", limit - 1, "}"), {}},
      {"arrays one too deep", arraysIn(R"({"x":)", limit, "}"), fails(ReadErrc::tooDeep)},
      {"objects", objectsIn(limit), {}},
      {"objects one too deep", objectsIn(limit + 1), fails(ReadErrc::tooDeep)},
      // Object, list and element make three levels.
      {"inside a list element", arraysIn(R"({"items":[{"x":)", limit - 3, "}]}"), {}},
      {"inside a list element one too deep", arraysIn(R"({"items":[{"x":)", limit - 2, "}]}"),
       fails(ReadErrc::tooDeep)},
      {"wrong type one too deep", arraysIn(R"({"key":)", limit, "}"), fails(ReadErrc::tooDeep)},
      {"wrong type at the limit", arraysIn(R"({"key":)", limit - 1, "}"),
       fails(ReadErrc::wrongType)},
      {"far too deep and cut", std::string(100000, '['), fails(ReadErrc::tooDeep)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    Bundle got;
    const ReadResult result = readJSON(c.body, got);
    if (c.want) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.want.error()) << result.error().message();
    }
  }
}

// The value is 8 + 1000 + 2 = 1010 bytes long, and the padding fills it up to kBodyLimit exactly.
// The limit must not be smaller than that, or the unsigned subtraction would wrap.
TEST(ReadJSON, BodyCutAtTheLimitIsReadWhenTheValueFits) {
  const std::string value = R"({"key":")" + std::string(1000, 'a') + R"("})";
  const std::string padding(http::kBodyLimit - value.size(), ' ');
  struct LimitCase {
    std::string_view name;
    std::string sent;  // the server passes at most kBodyLimit bytes of it on
    bool accepted;
  };
  const LimitCase cases[] = {
      {"value and white space fill the limit", value + padding, true},
      {"a stray byte past the limit", value + padding + "x", true},
      {"value cut by the limit",
       R"({"key":")" + std::string(http::kBodyLimit, 'a') + R"("})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Cuts the body as the server would. The stray x sits at index kBodyLimit and is dropped, so
    // the reader sees only white space after the value; in the last row the cut falls inside the
    // string, which leaves it unterminated.
    const std::string_view body = std::string_view(c.sent).substr(0, http::kBodyLimit);
    Bundle got;
    const ReadResult result = readJSON(body, got);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(got.key, std::string(1000, 'a'));
    } else if (!result) {
      EXPECT_EQ(result.error().code, ReadErrc::endOfInput);
    }
  }
}

// checkSyntax has no rule about the kind of the top value, so the numbers, strings and arrays that
// readJSON refuses as notAnObject pass here.
TEST(CheckSyntax, AcceptsAnyTopLevelValue) {
  const std::string_view bodies[] = {
      "null", "true", "false", "0", "-0.5e+10", R"("s")", "[]", "{}", " [1,{\"a\":[]}] ",
      "\n\"\\ud800\"\n",
  };
  for (const auto body : bodies) {
    SCOPED_TRACE(std::string(body));
    const ReadResult result = checkSyntax(body);
    EXPECT_TRUE(result) << result.error().message();
  }
}

// Offsets count bytes from 0 and point at the first byte that cannot be accepted: in "[01]" that
// is the 1 at offset 2, since a number may not go on after a leading zero. For endOfInput the
// offset is the length of the body, and for tooDeep it is the bracket that opens the first level
// past the limit, at index kMaxDepth.
TEST(CheckSyntax, ReportsWhereReadingStopped) {
  struct OffsetCase {
    std::string body;
    ReadErrc code;
    std::size_t offset;
  };
  const OffsetCase cases[] = {
      {"", ReadErrc::endOfInput, 0},
      {"   ", ReadErrc::endOfInput, 3},
      {"[1,]", ReadErrc::syntax, 3},
      {R"({"a" 1})", ReadErrc::syntax, 5},
      {"[\"a\x01\"]", ReadErrc::syntax, 3},
      {"[01]", ReadErrc::syntax, 2},
      {"  x", ReadErrc::syntax, 2},
      {R"(["\x"])", ReadErrc::syntax, 3},
      {"[1] 2", ReadErrc::extraJson, 4},
      {"[[1]", ReadErrc::endOfInput, 4},
      {nestedArrays(kMaxDepth + 1), ReadErrc::tooDeep, kMaxDepth},
  };
  for (const auto& c : cases) {
    // Only the first 20 bytes are shown, because the nested body has 2 * (kMaxDepth + 1) of them.
    SCOPED_TRACE(PrintToString(c.body.substr(0, 20)));
    const ReadResult result = checkSyntax(c.body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().offset, c.offset);
  }
  // The counterpart of the last row: one level less is accepted, so the limit itself is still
  // allowed.
  EXPECT_TRUE(checkSyntax(nestedArrays(kMaxDepth)));
}

// The offset appears in the text of a syntax error alone; the other rows carry one too, but their
// messages leave it out.
TEST(ReadError, HasShortEnglishTexts) {
  struct MessageCase {
    ReadError error;
    std::string_view text;
  };
  const MessageCase cases[] = {
      {{ReadErrc::endOfInput, 3}, "unexpected end of input"},
      {{ReadErrc::syntax, 12}, "syntax error at offset 12"},
      {{ReadErrc::extraJson, 2}, "extra json"},
      {{ReadErrc::notAnObject, 0}, "json value is not an object"},
      {{ReadErrc::wrongType, 7}, "wrong type for member"},
      {{ReadErrc::outOfRange, 7}, "integer out of range"},
      {{ReadErrc::tooDeep, 9}, "nesting too deep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace tavlo::json::testing
