// The one-time bulk import into an empty store.
#include <string>
#include <vector>

#include "store/groups.hpp"
#include "store/store_fixture.hpp"
#include "support/repeat.hpp"

namespace tavlo::store::testing {
namespace {

using tavlo::testing::repeat;

// The accent a group gets when it sends no valid one. The index is not wrapped here, so a case
// reduces it by hand: with six colours, position 7 is written as palette(1).
std::string palette(std::size_t i) { return std::string(kPalette[i]); }

using tavlo::testing::kZhong;
const std::string idA = "g-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string idB = "custom-0123ABCD-4567-89ef-ABCD-0123456789ef";
const std::string idC = "g-cccccccccccccccccccccccccccccccc";
const std::string idD = "custom-dddddddd-dddd-dddd-dddd-dddddddddddd";
const std::string idE = "g-eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

struct ImportCase {
  const char* what;
  std::vector<GroupInput> groups;
  text::TextMap assignments;
  text::TextMap notes;
  Tavlo expected;  // groups in any order
};

// Each case runs against a store of its own, because Import refuses a store that holds a row. The
// call must succeed in all of them: an entry that breaks a rule is left out and does not fail the
// import.
TEST(Import, StoresWhatPassesAndSkipsTheRest) {
  // In the long first case r3 is dropped because its group was skipped for port 0, and r5 because
  // no entry has its identifier. Notes are trimmed before they are measured: 200 characters
  // between blanks are kept, while 201 are dropped, not cut. Names are compared after trimming and
  // cutting, and by case, so " Same" with a tab repeats "Same" but "same" does not. Skipped
  // entries still count for the palette: idE stands at position 7 and its "#12345" has only five
  // digits, so it gets 7 mod 6 = 1.
  const ImportCase cases[] = {
      {"nothing at all", {}, {}, {}, {}},
      {"a skip of every kind",
       {
           {"all", "All", "", 80, ""},           // 0: not an identifier
           {"", "No id", "", 80, ""},            // 1: no identifier
           {idA, " Alpha ", " al ", 8000, ""},   // 2
           {idB, " \t", "", 80, ""},             // 3: blank name
           {idC, "Zero", "", 0, ""},             // 4: port 0
           {idD, "Big", "", 65536, "#123456"},   // 5: port too big
           {idE, "Edge", "", 65535, "#ABCDEF"},  // 6
           {idA + "\n", "Broken", "", 80, ""},   // 7: malformed identifier
       },
       {{"r1", idA},
        {"r2", "all"},
        {"r3", idC},
        {"r\t", idA},
        {"", idA},
        {"r4", idE},
        {"r5", "g-00000000000000000000000000000000"}},
       {{"peer:a", "  hi \n"},
        {"peer:", "bare prefix"},
        {"Peer:x", "capital"},
        {"target:b", " \t\xe3\x80\x80"},
        {"target:c", repeat(kZhong, 201)},
        {"target:d", " " + repeat(kZhong, 200) + " "}},
       {{{idA, "Alpha", "AL", 8000, palette(2)}, {idE, "Edge", "ED", 65535, "#ABCDEF"}},
        {{"r1", idA}, {"r4", idE}},
        {{"peer:a", "hi"}, {"target:d", repeat(kZhong, 200)}},
        {}}},
      {"first entry wins on the identifier",
       {{idA, "one", "", 80, ""}, {idA, "two", "", 81, ""}},
       {{"r", idA}},
       {},
       {{{idA, "one", "ON", 80, palette(0)}}, {{"r", idA}}, {}, {}}},
      {"a skipped entry does not reserve its identifier",
       {{idA, "", "", 80, ""}, {idA, "kept", "", 80, ""}},
       {},
       {},
       {{{idA, "kept", "KE", 80, palette(1)}}, {}, {}, {}}},
      {"first entry wins on the name cut to 40 characters",
       {{idA, repeat("n", 40) + "x", "", 80, ""},
        {idB, repeat("n", 40) + "y", "", 80, ""},
        {idC, "Same", "", 80, ""},
        {idD, " Same\t", "", 80, ""},
        {idE, "same", "", 80, ""}},
       {{"b", idB}, {"d", idD}, {"e", idE}},
       {},
       {{{idA, repeat("n", 40), "NN", 80, palette(0)},
         {idC, "Same", "SA", 80, palette(2)},
         {idE, "same", "SA", 80, palette(4)}},
        {{"e", idE}},
        {},
        {}}},
      {"palette by position among all entries",
       {{idA, "a", "", 80, "#111111"},
        {"all", "skipped", "", 80, ""},
        {idB, "b", "", 80, ""},
        {"", "skipped", "", 80, ""},
        {idC, "", "", 80, ""},
        {idD, "d", "", 0, ""},
        {"all", "skipped", "", 80, ""},
        {idE, "e", "", 80, "#12345"}},
       {},
       {},
       {{{idA, "a", "A", 80, "#111111"},
         {idB, "b", "B", 80, palette(2)},
         {idE, "e", "E", 80, palette(1)}},
        {},
        {},
        {}}},
      {"trailing white space of a snapshot's name and code is trimmed",
       {{idA, repeat("n", 39) + " ", "A ", 80, "#087e91"}},
       {},
       {},
       {{{idA, repeat("n", 39), "A", 80, "#087e91"}}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavlo::testing::TempDir dir;
    auto store = Store::Open((dir.path() / "tavlo.db").string());
    ASSERT_TRUE(store) << store.error().message();
    auto imported = store->Import(c.groups, c.assignments, c.notes);
    ASSERT_TRUE(imported) << imported.error().message();
    auto after = readTavlo(*store);
    ASSERT_TRUE(after);
    // Both sides are sorted, since the cases list their groups without regard to the order the
    // store returns them in.
    EXPECT_EQ(byID(*after), byID(c.expected));
  }
}

// The snapshot's values have been normalized once already, and importing them has to leave them as
// they are, identifiers and accents included. That holds for values without outer blanks: a name
// that was cut just after a blank would lose the blank here, as the last case above shows.
TEST_F(StoreTest, ImportReproducesAnotherStoresSnapshotWithoutSchemes) {
  tavlo::testing::TempDir otherDir;
  auto other = Store::Open((otherDir.path() / "tavlo.db").string());
  ASSERT_TRUE(other);
  auto web = other->CreateGroup(GroupInput{"", "Web", "w", 8080, ""});
  auto media = other->CreateGroup(GroupInput{"", "Media", "", 32400, "#A0B0C0"});
  auto games = other->CreateGroup(GroupInput{"", "Games", "gm", 27015, ""});
  ASSERT_TRUE(web && media && games);
  ASSERT_TRUE(other->DeleteGroup(web->id));  // the palette index of a re-import differs
  ASSERT_TRUE(other->SetAssignment("rule-1", media->id));
  ASSERT_TRUE(other->SetAssignment("rule-2", games->id));
  ASSERT_TRUE(other->SetScheme("rule-1", "https"));
  ASSERT_TRUE(other->SetNote("peer:nas", "under the desk"));
  ASSERT_TRUE(other->SetNote("target:tv", "living room"));
  auto source = readTavlo(*other);
  ASSERT_TRUE(source);

  ASSERT_TRUE(store().Import(source->groups, source->assignments, source->notes));
  Tavlo expected = *source;
  // Import has no parameter for schemes, so the https of rule-1 is the one part of the source that
  // cannot arrive.
  expected.schemes.clear();
  EXPECT_EQ(byID(snapshot()), byID(expected));
}

// One row in any of the four tables is enough to refuse the import, even in schemes, which Import
// takes no entries for.
TEST_F(StoreTest, ImportIsRefusedWhileAnyTableHoldsARow) {
  // The raw connection does not enforce foreign keys, so each table can hold a row alone.
  const std::pair<const char*, const char*> cases[] = {
      {"groups",
       "INSERT INTO groups VALUES ('g-11111111111111111111111111111111', 'x', 'X', 80, "
       "'#000000', '2024-01-01T00:00:00Z')"},
      {"assignments", "INSERT INTO assignments VALUES ('r', 'g-11111111111111111111111111111111')"},
      {"notes", "INSERT INTO notes VALUES ('peer:a', 'b')"},
      {"schemes", "INSERT INTO schemes VALUES ('r', 'http')"},
  };
  for (const auto& [table, insert] : cases) {
    SCOPED_TRACE(table);
    raw().exec(insert);
    // Taken after the row is planted, so the comparison below shows that the refused call neither
    // added its own rows nor removed that one.
    const auto before = snapshot();
    auto imported = store().Import({{idA, "new", "", 80, ""}}, {{"r2", idA}}, {{"peer:z", "n"}});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), Errc::notEmpty);
    EXPECT_EQ(snapshot(), before);
    // The next case must start from empty tables, or its refusal could come from this row instead
    // of its own.
    raw().exec(std::string("DELETE FROM ") + table);
  }
  // Empty again: accepted.
  EXPECT_TRUE(store().Import({{idA, "new", "", 80, ""}}, {}, {}));
}

TEST_F(StoreTest, ImportIsAcceptedAgainOnceTheStoreIsEmpty) {
  // An import that stored nothing leaves the store open for another.
  ASSERT_TRUE(store().Import({{"all", "skipped", "", 80, ""}}, {{"r", "all"}}, {{"peer:a", " "}}));
  ASSERT_TRUE(store().Import({{idA, "a", "", 80, ""}}, {{"r", idA}}, {{"peer:a", "note"}}));
  auto again = store().Import({{idB, "b", "", 80, ""}}, {}, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), Errc::notEmpty);

  ASSERT_TRUE(store().DeleteGroup(idA));  // takes the assignment with it
  // An empty body deletes the note; a row left here would make the next import fail with notEmpty.
  ASSERT_TRUE(store().SetNote("peer:a", ""));
  ASSERT_TRUE(store().Import({{idB, "b", "", 80, ""}}, {}, {}));
  // Positions are counted afresh in each import, so idB gets colour 0, and its code is made from
  // the name.
  EXPECT_EQ(snapshot().groups, (std::vector<Group>{{idB, "b", "B", 80, palette(0)}}));
}

// The import is all or nothing: whichever table the fault strikes, the rows written before it have
// to disappear too.
TEST_F(StoreTest, FailingImportLeavesNothingBehind) {
  // Each trigger counts the rows already in its table, so the fault strikes midway: with a count
  // of at least 2, the first two groups go in and the third is aborted.
  const std::pair<const char*, const char*> faults[] = {
      {"third group",
       "CREATE TRIGGER fault BEFORE INSERT ON groups "
       "WHEN (SELECT COUNT(*) FROM groups) >= 2 "
       "BEGIN SELECT RAISE(ABORT, 'fault'); END"},
      {"second assignment",
       "CREATE TRIGGER fault BEFORE INSERT ON assignments "
       "WHEN (SELECT COUNT(*) FROM assignments) >= 1 "
       "BEGIN SELECT RAISE(ABORT, 'fault'); END"},
      {"second note",
       "CREATE TRIGGER fault BEFORE INSERT ON notes "
       "WHEN (SELECT COUNT(*) FROM notes) >= 1 "
       "BEGIN SELECT RAISE(ABORT, 'fault'); END"},
  };
  // Each list has to be longer than its trigger lets through, 3 groups against 2, 3 assignments
  // against 1 and 2 notes against 1, or the import would succeed.
  const std::vector<GroupInput> groups{
      {idA, "a", "", 80, ""}, {idB, "b", "", 80, ""}, {idC, "c", "", 80, ""}};
  const text::TextMap assignments{{"r1", idA}, {"r2", idB}, {"r3", idC}};
  const text::TextMap notes{{"peer:a", "x"}, {"peer:b", "y"}};
  for (const auto& [what, trigger] : faults) {
    SCOPED_TRACE(what);
    raw().exec(trigger);
    auto imported = store().Import(groups, assignments, notes);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().category(), sqliteCategory());
    for (const char* table : {"groups", "assignments", "notes", "schemes"}) {
      // Counted on the other connection, which sees committed rows only.
      EXPECT_EQ(raw().count(table), 0) << table;
    }
    // The trigger is part of the database file, and the next fault uses the same name.
    raw().exec("DROP TRIGGER fault");
  }
  // Nothing was left open, and the store still counts as empty.
  ASSERT_TRUE(store().Import(groups, assignments, notes));
  EXPECT_EQ(snapshot().assignments, assignments);
}

}  // namespace
}  // namespace tavlo::store::testing
