// The three kinds of keys clients send, and the identifiers the store makes.
#include "store/keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/repeat.hpp"

namespace tavlo::store {
namespace {

enum class Kind { ruleKey, noteKey, groupID };

struct KeyCase {
  Kind kind;
  std::string text;
  bool valid;
};

const char* kindName(Kind k) {
  switch (k) {
    case Kind::ruleKey:
      return "rule key";
    case Kind::noteKey:
      return "note key";
    case Kind::groupID:
      return "group id";
  }
  // Reached only by a value outside the enum; the return keeps the function from running off its
  // end.
  return "?";
}

// Sends the text to the validator of its kind, so that one table can hold the cases of all three.
bool check(Kind k, std::string_view text) {
  switch (k) {
    case Kind::ruleKey:
      return validToken(text);
    case Kind::noteKey:
      return validNoteKey(text);
    case Kind::groupID:
      return validGroupID(text);
  }
  return false;
}

using tavlo::testing::repeat;

using tavlo::testing::kZhong;

// Exactly 32 lower-case digits, so substr(1) below leaves the identifier one digit short and an
// appended "0" makes it one too long.
const std::string kServerHex = "0123456789abcdef0123456789abcdef";
// Upper and lower case are mixed, which the custom form accepts and the g- form does not.
const std::string kUuid = "0123abcd-4567-89ef-ABCD-0123456789Ef";

TEST(Keys, AcceptExactlyTheirForms) {
  // The limit of 300 counts bytes, not characters: kZhong takes three, so 297 letters and one of
  // it fit while 298 do not. A note key needs at least one character after its prefix, and the
  // prefix counts, so "peer:" leaves room for 295. The case with a zero byte passes its length,
  // since the literal alone would end at that byte. The custom identifier that lacks its first
  // hyphen has an extra 0 at the end to keep the usual 36 characters, so its length alone cannot
  // refuse it.
  const KeyCase cases[] = {
      {Kind::ruleKey, std::string(300, 'k'), true},
      {Kind::ruleKey, std::string(301, 'k'), false},
      {Kind::ruleKey, std::string(297, 'k') + kZhong, true},   // 300 bytes
      {Kind::ruleKey, std::string(298, 'k') + kZhong, false},  // 301 bytes
      {Kind::ruleKey, repeat(kZhong, 100), true},              // 300 bytes, 100 characters
      {Kind::ruleKey, repeat(kZhong, 100) + "k", false},       // 301 bytes, 101 characters
      {Kind::ruleKey, "\xe4\xb8\xad\xe6\x96\x87", true},       // Chinese
      {Kind::ruleKey, "a\tb", false},
      {Kind::ruleKey, "a\x7f", false},
      {Kind::ruleKey, "a\nb", false},
      {Kind::ruleKey, std::string("a\0b", 3), false},
      {Kind::ruleKey, "\x1f", false},
      {Kind::ruleKey, " ", true},
      {Kind::ruleKey, "~", true},
      {Kind::ruleKey, "a\xc2\x85", true},      // U+0085 is above U+007F
      {Kind::ruleKey, "a\xef\xbf\xbd", true},  // U+FFFD
      {Kind::ruleKey, "", false},
      {Kind::noteKey, "peer:", false},
      {Kind::noteKey, "target:", false},
      {Kind::noteKey, "peer:x", true},
      {Kind::noteKey, "target:nas", true},
      {Kind::noteKey, "peer: ", true},
      {Kind::noteKey, "peer:\t", false},
      {Kind::noteKey, "Peer:x", false},
      {Kind::noteKey, "TARGET:x", false},
      {Kind::noteKey, "host:x", false},
      {Kind::noteKey, "x", false},
      {Kind::noteKey, " peer:x", false},
      {Kind::noteKey, "peer:" + std::string(295, 'x'), true},  // 300 bytes in all
      {Kind::noteKey, "peer:" + std::string(296, 'x'), false},
      {Kind::noteKey, "target:a\x7f", false},
      {Kind::groupID, "g-" + kServerHex, true},
      {Kind::groupID, "g-0123456789ABCDEF0123456789ABCDEF", false},
      {Kind::groupID, "g-" + kServerHex.substr(1), false},
      {Kind::groupID, "g-" + kServerHex + "0", false},
      {Kind::groupID, "g-" + kServerHex.substr(1) + "g", false},
      {Kind::groupID, "g-" + kServerHex + "\n", false},
      {Kind::groupID, " g-" + kServerHex, false},
      {Kind::groupID, "G-" + kServerHex, false},
      {Kind::groupID, "custom-" + kUuid, true},
      {Kind::groupID, "custom-0123ABCD-4567-89EF-ABCD-0123456789EF", true},
      {Kind::groupID, "custom-" + kUuid + "\n", false},
      {Kind::groupID, "custom-0123abcd-4567-89ef-abcd-0123456789e", false},
      {Kind::groupID, "custom-0123abcd-4567-89ef-abcd-0123456789eff", false},
      {Kind::groupID, "custom-0123abcd4567-89ef-abcd-0123456789ef0", false},
      {Kind::groupID, "custom-0123abcd-4567-89ef-abcd_0123456789ef", false},
      {Kind::groupID, "custom-0123abcg-4567-89ef-abcd-0123456789ef", false},
      {Kind::groupID, "Custom-" + kUuid, false},
      {Kind::groupID, "custom-", false},
      {Kind::groupID, "all", false},
      {Kind::groupID, "", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters, so cases with a tab or a zero byte stay readable
    // in the trace.
    SCOPED_TRACE(std::string(kindName(c.kind)) + " " + ::testing::PrintToString(c.text));
    EXPECT_EQ(check(c.kind, c.text), c.valid);
  }
}

TEST(Keys, NewIDsAreFreshServerFormIdentifiers) {
  // Repeated identifiers collapse in the set, so its size reaches 200 only if all draws differ.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = newID();
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(validGroupID(*id)) << *id;
    ASSERT_TRUE(id->starts_with("g-")) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Keys, NewIDsUseEveryHexDigitInEveryPosition) {
  // Each of the 32 positions sees several digits over many draws: the bytes are spread
  // over the whole text rather than, say, only the low halves.
  std::set<char> perPosition[32];
  // With evenly spread digits, a given one is missing from a position after 400 draws with
  // probability (15/16)^400, about 6 in a million million, so chance does not fail this test.
  for (int i = 0; i < 400; ++i) {
    auto id = newID();
    ASSERT_TRUE(id);
    // Skips the two characters of "g-".
    for (int p = 0; p < 32; ++p) perPosition[p].insert((*id)[2 + p]);
  }
  // A position driven by only three varying bits shows at most 8 digits, so more than 8 takes all
  // four bits.
  for (int p = 0; p < 32; ++p) EXPECT_GT(perPosition[p].size(), 8u) << "position " << p;
}

}  // namespace
}  // namespace tavlo::store
