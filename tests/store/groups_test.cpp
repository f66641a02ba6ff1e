// Creating, listing and deleting groups.
#include "store/groups.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "store/groups.hpp"
#include "store/keys.hpp"
#include "store/store_fixture.hpp"

namespace tavlo::store::testing {
namespace {

// The result shows the cleaned input: the name is trimmed, "tv" becomes "TV" and a given accent is
// kept. The identifier is taken from the result because the store makes it up; the snapshot then
// shows that the same values were written.
TEST_F(StoreTest, CreatedGroupIsStoredAsReturned) {
  auto made = store().CreateGroup(GroupInput{"", "  Media ", "tv", 32400, "#00AAFF"});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, (Group{made->id, "Media", "TV", 32400, "#00AAFF"}));
  EXPECT_EQ(snapshot().groups, std::vector<Group>{*made});
}

TEST_F(StoreTest, SentIdentifierIsIgnoredOnCreation) {
  const std::string sent = "g-0123456789abcdef0123456789abcdef";
  auto made = store().CreateGroup(GroupInput{sent, "n", "", 80, ""});
  ASSERT_TRUE(made);
  EXPECT_NE(made->id, sent);
  // The new identifier must have the "g-" form and also pass the store's own check.
  EXPECT_TRUE(made->id.starts_with("g-") && validGroupID(made->id)) << made->id;
}

TEST_F(StoreTest, FallbackAccentFollowsTheNumberOfStoredGroups) {
  // Seven groups without accents cycle through the palette and start over.
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // The index is the number of groups stored before this one, so the first group gets
    // kPalette[0].
    EXPECT_EQ(create("plain " + std::to_string(i)).accent, kPalette[i % kPalette.size()]);
  }
}

TEST_F(StoreTest, FallbackAccentCountsGroupsWhateverTheirAccents) {
  EXPECT_EQ(create("first", "#111111").accent, "#111111");
  EXPECT_EQ(create("second", "#222222").accent, "#222222");
  // Two groups are stored, so the index is 2, although neither of them took a colour from the
  // palette.
  EXPECT_EQ(create("third").accent, kPalette[2]);
}

TEST_F(StoreTest, FallbackAccentGoesBackAfterADeletion) {
  create("a");
  Group b = create("b");
  ASSERT_TRUE(store().DeleteGroup(b.id));
  // With "b" deleted one group is left, so "c" gets the accent at index 1, the position "b" had.
  EXPECT_EQ(create("c").accent, kPalette[1]);
}

TEST_F(StoreTest, RefusedCreationLeavesTheTableUnchanged) {
  create("Web");
  create("web");  // differs in case only: a different name
  const auto before = snapshot();
  ASSERT_EQ(before.groups.size(), 2u);

  struct Refusal {
    const char* what;
    GroupInput input;
    Errc error;
  };
  // Each case has a single fault. Names are compared after trimming, so "\tWeb  " collides with
  // "Web". Ports run from 1 to 65535, and the two port cases lie just outside that range.
  const Refusal cases[] = {
      {"same name", {"", "Web", "X", 1, ""}, Errc::conflict},
      {"same name after trimming", {"", "\tWeb  ", "X", 1, ""}, Errc::conflict},
      {"blank name", {"", "   ", "X", 1, ""}, Errc::invalid},
      {"port 0", {"", "Other", "X", 0, ""}, Errc::invalid},
      {"port 65536", {"", "Other", "X", 65536, ""}, Errc::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = store().CreateGroup(c.input);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
    EXPECT_EQ(snapshot(), before);
  }
  // Nothing was left open: the store goes on working.
  EXPECT_EQ(create("Other").accent, kPalette[2]);
}

TEST_F(StoreTest, FailedInsertRollsBackAndKeepsTheStoreUsable) {
  // The input itself is valid, so the failure comes from SQLite during the INSERT. RAISE(ABORT)
  // undoes the statement but leaves a transaction open, so the store has to roll back itself
  // before it can begin another.
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON groups WHEN NEW.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  create("good");
  auto made = store().CreateGroup(GroupInput{"", "bad", "", 80, ""});
  ASSERT_FALSE(made);
  // The database's own error is passed on and not turned into one of the Errc values.
  EXPECT_EQ(made.error().category(), sqliteCategory());
  EXPECT_EQ(raw().count("groups"), 1);
  // Index 1 shows that only "good" is counted, and the success shows that no transaction was left
  // behind.
  EXPECT_EQ(create("fine").accent, kPalette[1]);
}

TEST_F(StoreTest, DeleteGroupAnswersNotFoundForMissingAndMalformedIdentifiers) {
  Group g = create("Web");
  ASSERT_TRUE(store().DeleteGroup(g.id));
  EXPECT_TRUE(snapshot().groups.empty());
  // A malformed identifier is answered like a missing one, with notFound and not invalid. The last
  // case shows that identifiers are not trimmed: a valid one followed by a newline matches
  // nothing.
  const std::string cases[] = {
      g.id,  // already deleted
      "g-0123456789abcdef0123456789abcdef",
      "custom-0123abcd-4567-89ef-abcd-0123456789ef",
      "all",
      "",
      g.id + "\n",
  };
  for (const auto& id : cases) {
    // PrintToString quotes and escapes the text, which keeps the empty identifier and the newline
    // readable in a failure message.
    SCOPED_TRACE(::testing::PrintToString(id));
    auto deleted = store().DeleteGroup(id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), Errc::notFound);
  }
}

TEST_F(StoreTest, DeleteGroupRemovesOnlyTheNamedGroup) {
  Group a = create("a");
  Group b = create("b");
  ASSERT_TRUE(store().DeleteGroup(a.id));
  EXPECT_EQ(snapshot().groups, std::vector<Group>{b});
}

// Rows planted with chosen creation times: the listing follows the text of created_at,
// then the identifier.
TEST_F(StoreTest, ListingFollowsCreationTextThenIdentifier) {
  struct Row {
    const char* id;
    const char* createdAt;
  };
  // Neither the order of insertion nor that of the identifiers matches the expected listing.
  // "00:00:01Z" is the earliest moment of its second, yet it sorts after "00:00:01.25Z" and
  // "00:00:01.5Z", because '.' comes before 'Z' in the text. The two rows with equal times are
  // there for the identifier rule.
  const Row rows[] = {
      {"g-00000000000000000000000000000005", "2024-01-01T00:00:02Z"},
      {"g-00000000000000000000000000000004", "2024-01-01T00:00:01Z"},
      {"g-00000000000000000000000000000003", "2024-01-01T00:00:01.5Z"},
      {"g-00000000000000000000000000000002", "2024-01-01T00:00:01.25Z"},
      {"g-00000000000000000000000000000009", "2024-01-01T00:00:00.999999999Z"},
      {"g-00000000000000000000000000000008", "2024-01-01T00:00:01.25Z"},
      {"g-00000000000000000000000000000001", "2023-12-31T23:59:59Z"},
  };
  for (const auto& r : rows) {
    // Written past CreateGroup, which would stamp the current time. The identifier within the name
    // keeps the names distinct, since two groups cannot share one.
    raw().exec(std::string("INSERT INTO groups VALUES ('") + r.id + "', 'name " + r.id +
               "', 'C', 80, '#000000', '" + r.createdAt + "')");
  }
  std::vector<std::string> order;
  for (const auto& g : snapshot().groups) order.push_back(g.id);
  // Worked out by hand from the rules: earlier seconds first; within a second, fraction
  // digits in text order with "Z" (no fraction) after every digit; equal texts by id.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "g-00000000000000000000000000000001",
                       "g-00000000000000000000000000000009",
                       "g-00000000000000000000000000000002",
                       "g-00000000000000000000000000000008",
                       "g-00000000000000000000000000000003",
                       "g-00000000000000000000000000000004",
                       "g-00000000000000000000000000000005",
                   }));
}

TEST_F(StoreTest, CreationTimeIsTheUtcTimeOfTheInsert) {
  using namespace std::chrono;
  // Cuts the text to its first 19 characters, as in "2024-03-09T13:05:07". These have a fixed
  // width, so comparing them as strings follows time; with fractions it would not, because a text
  // without one sorts after those that have one.
  const auto wholeSeconds = [](system_clock::time_point t) {
    return formatCreatedAt(time_point_cast<nanoseconds>(floor<seconds>(t))).substr(0, 19);
  };
  const auto before = system_clock::now();
  create("timed");
  const auto after = system_clock::now();

  auto rows = raw().rows("SELECT created_at FROM groups");
  ASSERT_EQ(rows.size(), 1u);
  const std::string& text = rows[0][0];
  // 19 characters and the "Z" make the shortest form. Stopping here also guards the substr and
  // index calls below.
  ASSERT_GE(text.size(), 20u) << text;
  // Equality is allowed at both ends, since all three times usually fall within the same second.
  EXPECT_GE(text.substr(0, 19), wholeSeconds(before)) << text;
  EXPECT_LE(text.substr(0, 19), wholeSeconds(after)) << text;
  EXPECT_EQ(text.back(), 'Z');
  if (text.size() > 20) {  // a fraction of one to nine digits, no trailing zero
    EXPECT_EQ(text[19], '.') << text;
    // The longest form is 19 characters, the dot, nine digits and the "Z", which makes 30.
    EXPECT_LE(text.size(), 30u) << text;
    // The character before the "Z" is the last digit of the fraction.
    EXPECT_NE(text[text.size() - 2], '0') << text;
  }
}

}  // namespace
}  // namespace tavlo::store::testing
