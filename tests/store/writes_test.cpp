// Group commit: writes sharing one transaction are kept or lost together, except that
// each write that fails undoes only itself.
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace tavlo::store::testing {
namespace {

TEST_F(StoreTest, SharedTransactionKeepsItsWritesHiddenUntilItCommits) {
  ASSERT_TRUE(store().BeginWrites());
  ASSERT_TRUE(store().SetNote("peer:a", "first"));
  ASSERT_TRUE(store().CreateGroup(GroupInput{"", "web", "", 80, ""}));
  ASSERT_TRUE(store().SetNote("peer:b", "second"));
  // Only one shared transaction at a time; asking for another keeps the open one.
  EXPECT_FALSE(store().BeginWrites());
  EXPECT_TRUE(store().WritesKept());
  EXPECT_EQ(raw().count("notes"), 0);
  EXPECT_EQ(raw().count("groups"), 0);

  ASSERT_TRUE(store().CommitWrites());
  EXPECT_EQ(raw().count("notes"), 2);
  EXPECT_EQ(raw().count("groups"), 1);
  // Outside a shared transaction every write commits on its own again.
  ASSERT_TRUE(store().SetNote("peer:c", "third"));
  EXPECT_EQ(raw().count("notes"), 3);
}

TEST_F(StoreTest, FailedWriteInASharedTransactionUndoesOnlyItself) {
  raw().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON groups WHEN NEW.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(store().BeginWrites());
  ASSERT_TRUE(store().CreateGroup(GroupInput{"", "good", "", 80, ""}));
  // Refused after its count and before its insert: a write of several statements.
  EXPECT_FALSE(store().CreateGroup(GroupInput{"", "bad", "", 80, ""}));
  auto duplicate = store().CreateGroup(GroupInput{"", "good", "", 81, ""});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), Errc::conflict);
  ASSERT_TRUE(store().SetNote("peer:a", "kept"));
  EXPECT_TRUE(store().WritesKept());
  ASSERT_TRUE(store().CommitWrites());

  const auto state = snapshot();
  ASSERT_EQ(state.groups.size(), 1u);
  EXPECT_EQ(state.groups[0].name, "good");
  EXPECT_EQ(state.notes.size(), 1u);
}

TEST_F(StoreTest, SharedTransactionRolledBackBySQLiteReportsItsWritesLost) {
  // RAISE(ROLLBACK) ends the whole transaction, as SQLite itself may after a full disk.
  raw().exec(
      "CREATE TRIGGER doom BEFORE INSERT ON groups WHEN NEW.name = 'doomed' "
      "BEGIN SELECT RAISE(ROLLBACK, 'doomed'); END");
  ASSERT_TRUE(store().BeginWrites());
  ASSERT_TRUE(store().SetNote("peer:a", "lost"));
  EXPECT_FALSE(store().CreateGroup(GroupInput{"", "doomed", "", 80, ""}));
  EXPECT_FALSE(store().WritesKept());
  EXPECT_FALSE(store().CommitWrites());
  EXPECT_EQ(raw().count("notes"), 0);

  // Nothing is left open: the next shared transaction works.
  ASSERT_TRUE(store().BeginWrites());
  ASSERT_TRUE(store().SetNote("peer:b", "kept"));
  ASSERT_TRUE(store().CommitWrites());
  EXPECT_EQ(raw().count("notes"), 1);
}

}  // namespace
}  // namespace tavlo::store::testing
