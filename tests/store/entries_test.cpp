// Assignments, access schemes and notes: one entry at a time.
#include <functional>
#include <optional>
#include <string>

#include "store/store_fixture.hpp"
#include "support/repeat.hpp"

namespace tavlo::store::testing {
namespace {

using tavlo::testing::repeat;

using tavlo::testing::kZhong;

// A rule key holds at most one group, so setting it again replaces the entry instead of adding a
// second one.
TEST_F(StoreTest, AssignmentIsSetMovedAndCleared) {
  Group a = create("a");
  Group b = create("b");
  ASSERT_TRUE(store().SetAssignment("rule", a.id));
  EXPECT_EQ(snapshot().assignments, (text::TextMap{{"rule", a.id}}));
  ASSERT_TRUE(store().SetAssignment("rule", b.id));
  EXPECT_EQ(snapshot().assignments, (text::TextMap{{"rule", b.id}}));
  ASSERT_TRUE(store().SetAssignment("rule", b.id));  // the same again is no failure
  ASSERT_TRUE(store().ClearAssignment("rule"));
  EXPECT_TRUE(snapshot().assignments.empty());
  EXPECT_TRUE(store().ClearAssignment("rule"));  // nothing to clear is fine
}

// Every refused change leaves the state as it was.
struct Refusal {
  const char* what;
  // Receives the stored group so that a case can pass a valid identifier and leave the rule key as
  // the only thing wrong.
  std::function<Result<void>(Store&, const Group& stored)> call;
  Errc error;
};

// One entry of each kind is stored first, then every refused call is compared against the same
// snapshot. Comparing after each case, not once at the end, ties a stray change to the call that
// made it.
TEST_F(StoreTest, RefusedEntriesChangeNothing) {
  const Refusal cases[] = {
      {"assign to a group that does not exist",
       [](Store& s, const Group&) {
         // The identifier is well formed but belongs to no group, so the answer is notFound rather
         // than invalid.
         return s.SetAssignment("r", "g-0123456789abcdef0123456789abcdef");
       },
       Errc::notFound},
      {"assign to a client-form id of no group",
       [](Store& s, const Group&) {
         // The other accepted form of identifier gets the same answer when no group has it.
         return s.SetAssignment("r", "custom-0123abcd-4567-89ef-abcd-0123456789ef");
       },
       Errc::notFound},
      {"assign to all", [](Store& s, const Group&) { return s.SetAssignment("r", "all"); },
       Errc::invalid},
      {"assign with an empty rule key",
       [](Store& s, const Group& g) { return s.SetAssignment("", g.id); }, Errc::invalid},
      {"assign with a tab in the rule key",
       [](Store& s, const Group& g) { return s.SetAssignment("a\tb", g.id); }, Errc::invalid},
      {"assign with a 301-byte rule key",
       [](Store& s, const Group& g) { return s.SetAssignment(std::string(301, 'r'), g.id); },
       Errc::invalid},
      {"clear with an empty rule key", [](Store& s, const Group&) { return s.ClearAssignment(""); },
       Errc::invalid},
      {"scheme in capitals", [](Store& s, const Group&) { return s.SetScheme("r", "HTTP"); },
       Errc::invalid},
      {"scheme with a blank", [](Store& s, const Group&) { return s.SetScheme("r", "http "); },
       Errc::invalid},
      {"scheme ftp", [](Store& s, const Group&) { return s.SetScheme("r", "ftp"); }, Errc::invalid},
      {"scheme for an invalid rule key",
       [](Store& s, const Group&) { return s.SetScheme("a\x7f", "http"); }, Errc::invalid},
      {"clearing a scheme of an invalid rule key",
       [](Store& s, const Group&) { return s.SetScheme("", ""); }, Errc::invalid},
      {"note of 201 characters",
       [](Store& s, const Group&) { return s.SetNote("peer:a", repeat(kZhong, 201)); },
       Errc::invalid},
      {"note key without a prefix", [](Store& s, const Group&) { return s.SetNote("a", "x"); },
       Errc::invalid},
      {"note key with a capital prefix",
       [](Store& s, const Group&) { return s.SetNote("Peer:a", "x"); }, Errc::invalid},
      {"bare note prefix", [](Store& s, const Group&) { return s.SetNote("target:", "x"); },
       Errc::invalid},
      {"clearing a note of an invalid key",
       [](Store& s, const Group&) { return s.SetNote("peer:", " "); }, Errc::invalid},
  };
  // The entries use the keys "r" and "peer:a", which many of the refused calls use too. If
  // SetScheme("r", "ftp") got through, for instance, it would overwrite "https" and show up in the
  // comparison.
  Group g = create("g");
  ASSERT_TRUE(store().SetAssignment("r", g.id));
  ASSERT_TRUE(store().SetScheme("r", "https"));
  ASSERT_TRUE(store().SetNote("peer:a", "kept"));
  const auto before = snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.call(store(), g);
    // Must stop the test on an unexpected success, because error() may be read only from a failed
    // result.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(StoreTest, SchemesAreSetReplacedAndCleared) {
  struct Step {
    const char* scheme;
    std::optional<std::string> stored;  // nullopt: no entry
  };
  // The steps share one store and build on each other: "https" replaces the "http" before it, and
  // the final empty scheme removes the entry that the step before it left.
  const Step steps[] = {
      {"", std::nullopt},  // clearing what is not there succeeds
      {"http", "http"},   {"https", "https"}, {"http", "http"}, {"", std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.scheme);
    ASSERT_TRUE(store().SetScheme("rule", step.scheme));
    const auto schemes = snapshot().schemes;
    if (step.stored) {
      EXPECT_EQ(schemes, (text::TextMap{{"rule", *step.stored}}));
    } else {
      EXPECT_TRUE(schemes.empty());
    }
  }
}

// A scheme is kept for a rule without a group, and storing it must not create an assignment as a
// side effect.
TEST_F(StoreTest, SchemeNeedsNoAssignment) {
  ASSERT_TRUE(store().SetScheme("lonely", "https"));
  const auto t = snapshot();
  EXPECT_EQ(t.schemes, (text::TextMap{{"lonely", "https"}}));
  EXPECT_TRUE(t.assignments.empty());
}

TEST_F(StoreTest, NotesAreTrimmedLimitedAndClearedByBlanks) {
  struct Step {
    const char* what;
    std::string key, text;
    std::optional<std::string> stored;  // what the key holds afterwards
  };
  // Order matters, as the clearing steps remove what earlier ones stored. The limit applies to
  // characters, not bytes, and after trimming: two spaces, 200 characters and a tab make 203, yet
  // are accepted. Trimming covers Unicode blanks too, here the ideographic space (e3 80 80) and
  // the no-break space (c2 a0), so a note made up of blanks counts as empty and clears the key.
  const Step steps[] = {
      {"blank note on nothing", "peer:a", " \t", std::nullopt},
      {"200 Chinese characters", "peer:a", repeat(kZhong, 200), repeat(kZhong, 200)},
      {"trimmed", "peer:a", "\xe3\x80\x80  on the shelf \n", "on the shelf"},
      {"inner blanks kept", "target:b", "a  b", "a  b"},
      {"200 characters inside blanks", "peer:a", "  " + repeat(kZhong, 200) + "\t",
       repeat(kZhong, 200)},
      {"blanks only clear", "peer:a", "\xc2\xa0 ", std::nullopt},
      {"empty clears too", "target:b", "", std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(store().SetNote(step.key, step.text));
    const auto notes = snapshot().notes;
    // Looks up just this step's key, because the other key may still hold a note from an earlier
    // step.
    const auto found = notes.find(step.key);
    if (step.stored) {
      ASSERT_NE(found, notes.end());
      EXPECT_EQ(found->second, *step.stored);
    } else {
      EXPECT_EQ(found, notes.end());
    }
  }
}

TEST_F(StoreTest, TextsAreStoredByteForByte) {
  // An embedded NUL and a replacement character survive the round trip.
  const std::string key("peer:a\xef\xbf\xbd", 8);
  // The length must be given: built from the literal alone, the string would end at the NUL and
  // hold only "x".
  const std::string text("x\0y", 3);
  ASSERT_TRUE(store().SetNote(key, text));
  EXPECT_EQ(snapshot().notes, (text::TextMap{{key, text}}));
}

}  // namespace
}  // namespace tavlo::store::testing
