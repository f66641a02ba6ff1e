// The write-ahead log: nothing checkpoints it after a commit by itself; the writer
// checkpoints it whole once it passes its bound, a Checkpointer beside the writer copies
// it without holding writes back, and either way the next commit writes the log from its
// start.
#include <filesystem>

#include "store/store_fixture.hpp"
#include "support/wal_index.hpp"

namespace tavlo::store::testing {
namespace {

class WalTest : public StoreTest {
 protected:
  std::uintmax_t walBytes() { return std::filesystem::file_size(dbPath() + "-wal"); }
  tavlo::testing::WalIndex wal() { return tavlo::testing::readWalIndex(dbPath()); }

  // Commits far more than the bound in one transaction, from the test's own connection.
  void growWal() {
    raw().exec("PRAGMA wal_autocheckpoint = 0");
    raw().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO notes (note_key, body) SELECT 'peer:' || i, printf('%.300c', 'x') FROM n");
  }
};

constexpr std::uintmax_t kBoundBytes = kWalBoundPages * (4096 + 24) + 32;

TEST_F(WalTest, WriterChecksTheLogOnlyPastItsBoundAndThenStartsItOver) {
  ASSERT_TRUE(store().SetNote("peer:first", "a"));
  ASSERT_TRUE(store().BoundWal());  // below the bound: nothing to do
  growWal();
  ASSERT_TRUE(store().SetNote("peer:second", "b"));
  // The writer's commit, far past SQLite's own threshold, copied nothing by itself.
  EXPECT_EQ(wal().copied, 0u);
  EXPECT_GT(wal().frames, static_cast<std::uint32_t>(kWalBoundPages));

  ASSERT_TRUE(store().BoundWal());
  EXPECT_TRUE(wal().checkpointed());
  ASSERT_TRUE(store().SetNote("peer:third", "c"));
  // Started over from its beginning, and the file cut back to the bound.
  EXPECT_LE(walBytes(), kBoundBytes);
  EXPECT_LE(wal().frames, 3u);
  EXPECT_EQ(snapshot().notes.size(), 20003u);
}

TEST_F(WalTest, CheckpointerLetsTheNextCommitStartTheLogOver) {
  auto checkpointer = Checkpointer::Open(store());
  ASSERT_TRUE(checkpointer);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store().SetNote("peer:" + std::to_string(i), "note"));
  const auto before = walBytes();
  ASSERT_TRUE(checkpointer->Checkpoint());
  ASSERT_TRUE(store().SetNote("peer:after", "written from the log's start"));
  EXPECT_EQ(walBytes(), before);  // written over, not grown
  EXPECT_LE(wal().frames, 3u);
  EXPECT_EQ(snapshot().notes.size(), 21u);
}

// A read of an older state keeps the checkpoint from copying what the read may still need:
// the log cannot start over, and the checkpoint says so.
TEST_F(WalTest, CheckpointThatCannotCopyEverythingFailsBusy) {
  auto checkpointer = Checkpointer::Open(store());
  ASSERT_TRUE(checkpointer);
  ASSERT_TRUE(store().SetNote("peer:old", "seen by the read"));
  ASSERT_TRUE(checkpointer->Checkpoint());
  raw().exec("BEGIN");
  ASSERT_EQ(raw().count("notes"), 1);
  ASSERT_TRUE(store().SetNote("peer:new", "after the read began"));
  auto busy = checkpointer->Checkpoint();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().value() & 0xff, SQLITE_BUSY);
  raw().exec("COMMIT");
  EXPECT_TRUE(checkpointer->Checkpoint());
  EXPECT_TRUE(wal().checkpointed());
}

TEST_F(WalTest, ReaderAndCheckpointerNeedAnOpenWriter) {
  ASSERT_FALSE(store().Close());
  EXPECT_FALSE(Reader::Open(store()));
  EXPECT_FALSE(Checkpointer::Open(store()));
}

}  // namespace
}  // namespace tavlo::store::testing
