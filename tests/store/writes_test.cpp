// Group commit: writes sharing one batch are kept or lost together, except that each
// write that fails undoes only itself.
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/connection_spy.hpp"

namespace tavlo::store::testing {
namespace {

constexpr const char* kImportedID = "g-0123456789abcdef0123456789abcdef";

TEST_F(StoreTest, BatchKeepsItsWritesHiddenUntilItCommits) {
  ASSERT_TRUE(store().BeginBatch());
  ASSERT_TRUE(store().SetNote("peer:a", "first"));
  ASSERT_TRUE(store().CreateGroup(GroupInput{"", "web", "", 80, ""}));
  ASSERT_TRUE(store().SetNote("peer:b", "second"));
  // Only one batch at a time; asking for another keeps the open one.
  EXPECT_FALSE(store().BeginBatch());
  EXPECT_TRUE(store().BatchKept());
  EXPECT_EQ(raw().count("notes"), 0);
  EXPECT_EQ(raw().count("groups"), 0);

  ASSERT_TRUE(store().CommitBatch());
  EXPECT_EQ(raw().count("notes"), 2);
  EXPECT_EQ(raw().count("groups"), 1);
  // A batch commits once.
  EXPECT_FALSE(store().CommitBatch());
  // Outside a batch every write commits in a batch of its own.
  ASSERT_TRUE(store().SetNote("peer:c", "third"));
  EXPECT_EQ(raw().count("notes"), 3);
  EXPECT_FALSE(store().BatchKept());
}

TEST_F(StoreTest, BatchOpenWhenTheStoreClosesKeepsNothing) {
  ASSERT_TRUE(store().BeginBatch());
  ASSERT_TRUE(store().SetNote("peer:a", "never committed"));
  ASSERT_FALSE(store().Close());
  EXPECT_EQ(raw().count("notes"), 0);
}

TEST_F(StoreTest, FailedWriteInABatchUndoesOnlyItself) {
  // Each refusal comes after the write has changed rows: the import's after its groups,
  // assignments and first note, the group's after its count.
  raw().exec(
      "CREATE TRIGGER refuse_note BEFORE INSERT ON notes WHEN NEW.note_key = 'peer:last' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_group BEFORE INSERT ON groups WHEN NEW.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(store().BeginBatch());
  EXPECT_FALSE(store().Import({{kImportedID, "imported", "", 80, ""}}, {{"rule", kImportedID}},
                              {{"peer:first", "stored"}, {"peer:last", "refused"}}));
  ASSERT_TRUE(store().CreateGroup(GroupInput{"", "good", "", 80, ""}));
  EXPECT_FALSE(store().CreateGroup(GroupInput{"", "bad", "", 80, ""}));
  auto duplicate = store().CreateGroup(GroupInput{"", "good", "", 81, ""});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), Errc::conflict);
  ASSERT_TRUE(store().SetNote("peer:a", "kept"));
  EXPECT_TRUE(store().BatchKept());
  ASSERT_TRUE(store().CommitBatch());

  const auto state = snapshot();
  ASSERT_EQ(state.groups.size(), 1u);
  EXPECT_EQ(state.groups[0].name, "good");
  EXPECT_TRUE(state.assignments.empty());
  EXPECT_EQ(state.notes, (text::TextMap{{"peer:a", "kept"}}));
}

TEST_F(StoreTest, BatchRolledBackBySQLiteReportsItsWritesLost) {
  // RAISE(ROLLBACK) ends the whole transaction, as SQLite itself may after a full disk.
  raw().exec(
      "CREATE TRIGGER doom BEFORE INSERT ON groups WHEN NEW.name = 'doomed' "
      "BEGIN SELECT RAISE(ROLLBACK, 'doomed'); END");
  ASSERT_TRUE(store().BeginBatch());
  ASSERT_TRUE(store().SetNote("peer:a", "lost"));
  EXPECT_FALSE(store().CreateGroup(GroupInput{"", "doomed", "", 80, ""}));
  EXPECT_FALSE(store().BatchKept());
  EXPECT_FALSE(store().CommitBatch());
  EXPECT_EQ(raw().count("notes"), 0);

  // Nothing is left open: the next batch works.
  ASSERT_TRUE(store().BeginBatch());
  ASSERT_TRUE(store().SetNote("peer:b", "kept"));
  ASSERT_TRUE(store().CommitBatch());
  EXPECT_EQ(raw().count("notes"), 1);
}

// A transaction left open on the connection (by a failure, say) would hold a write made in
// it uncommitted while the write reports success: a write that cannot begin its own batch
// is refused with the reason.
TEST(StoreWrites, AWriteThatCannotBeginItsBatchIsRefused) {
  tavlo::testing::TempDir dir;
  tavlo::testing::ConnectionSpy spy;
  auto store = Store::Open((dir.path() / "tavlo.db").string());
  ASSERT_TRUE(store) << store.error().message();
  sqlite3* writer = spy.connections().front();
  tavlo::testing::execOn(writer, "BEGIN");

  EXPECT_FALSE(store->SetNote("peer:a", "never committed"));
  tavlo::testing::execOn(writer, "ROLLBACK");
  EXPECT_EQ(tavlo::testing::integerOn(writer, "SELECT count(*) FROM notes"), 0);
  // Nothing of the refusal stays behind.
  ASSERT_TRUE(store->SetNote("peer:b", "stored"));
  EXPECT_EQ(tavlo::testing::integerOn(writer, "SELECT count(*) FROM notes"), 1);
}

}  // namespace
}  // namespace tavlo::store::testing
