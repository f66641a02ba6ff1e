// The rules every stored group passes through.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/groups.hpp"
#include "store/keys.hpp"
#include "support/repeat.hpp"

namespace tavlo::store {
namespace {

using tavlo::testing::repeat;

// The normalized text fields. The port is compared with the input instead, since it is passed
// through unchanged.
struct Expected {
  std::string name, code, accent;
};

struct NormalizeCase {
  const char* what;
  GroupInput input;
  // Matters only when the input's accent is not a # followed by six hex digits.
  std::size_t paletteIndex;
  std::optional<Expected> expected;  // nullopt: invalid
};

TEST(NormalizeGroup, TrimsCutsUpperCasesAndChecks) {
  const std::string name40 = repeat("n", 40);
  // The order is trim, then cut, with no second trim: " ab c de " becomes "ab c de", then "ab c",
  // stored as "AB C", and a name whose 40th character is a blank keeps it. A blank code is taken
  // from the first two characters of the name, so "a b" gives "A ". Lengths count characters, so
  // 40 Chinese ones, 120 bytes, are kept. A malformed accent does not make the group invalid but
  // is replaced from six palette colours: index 7 gives 7 mod 6 = 1, #527da1.
  const NormalizeCase cases[] = {
      {"plain", {"", "Web", "web", 80, "#123456"}, 0, Expected{"Web", "WEB", "#123456"}},
      {"41-character name cut to 40",
       {"", repeat("n", 41), "C", 1, ""},
       0,
       Expected{name40, "C", "#087e91"}},
      {"40 Chinese characters of 41 kept",
       {"", repeat("\xe4\xb8\xad", 41), "C", 1, ""},
       0,
       Expected{repeat("\xe4\xb8\xad", 40), "C", "#087e91"}},
      {"name trimmed before the cut",
       {"", "\xe3\x80\x80 " + name40 + "x\t", "C", 1, ""},
       0,
       Expected{name40, "C", "#087e91"}},
      {"40th character a blank is kept",
       {"", repeat("n", 39) + " tail", "C", 1, ""},
       0,
       Expected{repeat("n", 39) + " ", "C", "#087e91"}},
      {"blank name", {"", " \t\n\xc2\xa0", "C", 80, ""}, 0, std::nullopt},
      {"empty name", {"", "", "C", 80, ""}, 0, std::nullopt},
      {"code from the name keeps a blank",
       {"", "a b", "", 80, ""},
       0,
       Expected{"a b", "A ", "#087e91"}},
      {"blank code taken from the name",
       {"", "web", "  ", 80, ""},
       0,
       Expected{"web", "WE", "#087e91"}},
      {"one-letter name gives a one-letter code",
       {"", "x", "", 80, ""},
       0,
       Expected{"x", "X", "#087e91"}},
      {"five-letter code keeps four",
       {"", "n", "abcde", 80, ""},
       0,
       Expected{"n", "ABCD", "#087e91"}},
      {"code trimmed then cut",
       {"", "n", " ab c de ", 80, ""},
       0,
       Expected{"n", "AB C", "#087e91"}},
      {"non-ASCII upper case, sharp s unchanged",
       {"", "n", "\xc3\x9f\xc3\xa4\xce\xb1\xd0\xb6", 80, ""},
       0,
       Expected{"n", "\xc3\x9f\xc3\x84\xce\x91\xd0\x96", "#087e91"}},
      {"code from a non-ASCII name",
       {"", "\xc3\xa9t\xc3\xa9", "", 80, ""},
       0,
       Expected{"\xc3\xa9t\xc3\xa9", "\xc3\x89T", "#087e91"}},
      {"upper-case accent kept as sent",
       {"", "n", "C", 80, "#ABCDEF"},
       3,
       Expected{"n", "C", "#ABCDEF"}},
      {"mixed-case accent kept", {"", "n", "C", 80, "#aBc0E9"}, 3, Expected{"n", "C", "#aBc0E9"}},
      {"accent without #", {"", "n", "C", 80, "abcdef"}, 1, Expected{"n", "C", "#527da1"}},
      {"accent of three digits", {"", "n", "C", 80, "#abc"}, 2, Expected{"n", "C", "#90714b"}},
      {"accent with a blank before",
       {"", "n", "C", 80, " #abcdef"},
       3,
       Expected{"n", "C", "#7275a1"}},
      {"accent with a line break after",
       {"", "n", "C", 80, "#abcdef\n"},
       4,
       Expected{"n", "C", "#a16070"}},
      {"accent of eight digits", {"", "n", "C", 80, "#abcdef12"}, 0, Expected{"n", "C", "#087e91"}},
      {"accent with a non-hex digit",
       {"", "n", "C", 80, "#abcdeg"},
       5,
       Expected{"n", "C", "#488570"}},
      {"palette wraps around", {"", "n", "C", 80, ""}, 7, Expected{"n", "C", "#527da1"}},
      {"port 1", {"", "n", "C", 1, ""}, 0, Expected{"n", "C", "#087e91"}},
      {"port 65535", {"", "n", "C", 65535, ""}, 0, Expected{"n", "C", "#087e91"}},
      {"port 0", {"", "n", "C", 0, ""}, 0, std::nullopt},
      {"port 65536", {"", "n", "C", 65536, ""}, 0, std::nullopt},
      {"port -1", {"", "n", "C", -1, ""}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With false the sent identifier is not kept and a valid group gets a new one; identifiers
    // have their own test below.
    auto got = normalizeGroup(c.input, false, c.paletteIndex);
    if (!c.expected) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), Errc::invalid);
      // Neither got nor expected holds a value here, so the comparisons below must not be reached.
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->name, c.expected->name);
    EXPECT_EQ(got->code, c.expected->code);
    EXPECT_EQ(got->accent, c.expected->accent);
    EXPECT_EQ(got->startPort, c.input.startPort);
  }
}

// An identifier that cannot be kept is replaced, not reported as an error. Leaving out an entry
// with a bad identifier, as the import does, therefore has to be decided outside normalizeGroup.
TEST(NormalizeGroup, KeepsTheSentIdentifierOnlyWhenAskedAndValid) {
  // keep is what the caller asks for and kept is what must come out; they differ for "all" and for
  // the empty text.
  struct IdCase {
    std::string sent;
    bool keep;
    bool kept;
  };
  const IdCase cases[] = {
      {"g-0123456789abcdef0123456789abcdef", true, true},
      {"custom-0123ABCD-4567-89ef-ABCD-0123456789ef", true, true},
      {"g-0123456789abcdef0123456789abcdef", false, false},
      {"all", true, false},
      {"", true, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent + (c.keep ? " keep" : " new"));
    // Name and port are valid in each case, so the identifier alone decides the outcome.
    auto got = normalizeGroup(GroupInput{c.sent, "n", "", 80, ""}, c.keep, 0);
    ASSERT_TRUE(got) << got.error().message();
    if (c.kept) {
      EXPECT_EQ(got->id, c.sent);
    } else {
      EXPECT_NE(got->id, c.sent);
      // The replacement has the g- form that newID makes, even if the sent text was meant as
      // another form.
      EXPECT_TRUE(got->id.starts_with("g-") && validGroupID(got->id)) << got->id;
    }
  }
}

}  // namespace
}  // namespace tavlo::store
