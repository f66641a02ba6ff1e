// The write-ahead log: nothing checkpoints it after a commit by itself; the writer
// checkpoints it whole once it passes its bound, a Checkpointer beside the writer copies
// it without holding writes back, and either way the next commit writes the log from its
// start.
#include <filesystem>

#include "store/store_fixture.hpp"

namespace tavlo::store::testing {
namespace {

class WalTest : public StoreTest {
 protected:
  std::uintmax_t walBytes() { return std::filesystem::file_size(dbPath() + "-wal"); }
  // Pages in the log, as a passive checkpoint of the test's own connection reports them
  // (and so after copying what it could).
  std::int64_t walPages() { return std::stoll(raw().rows("PRAGMA wal_checkpoint(PASSIVE)")[0][1]); }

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
  // The writer's commit checkpointed nothing by itself.
  EXPECT_GT(walBytes(), kBoundBytes);

  ASSERT_TRUE(store().BoundWal());
  ASSERT_TRUE(store().SetNote("peer:third", "c"));
  // Started over from its beginning, and the file cut back to the bound.
  EXPECT_LE(walBytes(), kBoundBytes);
  EXPECT_LE(walPages(), 3);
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
  EXPECT_LE(walPages(), 3);
  EXPECT_EQ(snapshot().notes.size(), 21u);
}

TEST_F(WalTest, ReaderAndCheckpointerNeedAnOpenWriter) {
  ASSERT_FALSE(store().Close());
  EXPECT_FALSE(Reader::Open(store()));
  EXPECT_FALSE(Checkpointer::Open(store()));
}

}  // namespace
}  // namespace tavlo::store::testing
