// The write-ahead log: nothing checkpoints it after a commit by itself; the writer's own
// checkpoint copies what no read still needs without waiting for any, a read of an older
// state keeps part of it in the log without failing it, and once the log is copied whole
// the next commit writes it from its start.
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

TEST_F(WalTest, PastItsBoundTheLogIsCopiedWholeAndThenStartsOver) {
  ASSERT_TRUE(store().SetNote("peer:first", "a"));
  EXPECT_FALSE(store().WalPastBound());
  growWal();
  ASSERT_TRUE(store().SetNote("peer:second", "b"));
  // The writer's commit, far past SQLite's own threshold, copied nothing by itself.
  EXPECT_EQ(wal().copied, 0u);
  EXPECT_GT(wal().frames, static_cast<std::uint32_t>(kWalBoundPages));
  EXPECT_TRUE(store().WalPastBound());

  auto whole = store().Checkpoint();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(*whole);
  EXPECT_TRUE(wal().checkpointed());
  ASSERT_TRUE(store().SetNote("peer:third", "c"));
  // Started over from its beginning, and the file cut back to the bound.
  EXPECT_LE(walBytes(), kBoundBytes);
  EXPECT_LE(wal().frames, 3u);
  EXPECT_FALSE(store().WalPastBound());
  EXPECT_EQ(snapshot().notes.size(), 20003u);
}

TEST_F(WalTest, ACheckpointLetsTheNextCommitStartTheLogOver) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store().SetNote("peer:" + std::to_string(i), "note"));
  const auto before = walBytes();
  auto whole = store().Checkpoint();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(*whole);
  ASSERT_TRUE(store().SetNote("peer:after", "written from the log's start"));
  EXPECT_EQ(walBytes(), before);  // written over, not grown
  EXPECT_LE(wal().frames, 3u);
  EXPECT_EQ(snapshot().notes.size(), 21u);
}

// A read of an older state keeps the checkpoint from copying what the read may still
// need: the checkpoint copies the rest without waiting and says the log is not whole,
// which is no failure; once the read ends, the next one copies everything.
TEST_F(WalTest, ACheckpointAReadHoldsBackCopiesWhatItCanWithoutFailing) {
  ASSERT_TRUE(store().SetNote("peer:old", "seen by the read"));
  ASSERT_TRUE(store().Checkpoint());
  raw().exec("BEGIN");
  ASSERT_EQ(raw().count("notes"), 1);
  ASSERT_TRUE(store().SetNote("peer:new", "after the read began"));
  auto held = store().Checkpoint();
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_FALSE(*held);
  EXPECT_FALSE(wal().checkpointed());
  raw().exec("COMMIT");
  auto whole = store().Checkpoint();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(*whole);
  EXPECT_TRUE(wal().checkpointed());
}

TEST_F(WalTest, ReadersAndCheckpointsNeedAnOpenWriter) {
  ASSERT_FALSE(store().Close());
  EXPECT_FALSE(Reader::Open(store()));
  EXPECT_FALSE(store().Checkpoint());
}

}  // namespace
}  // namespace tavlo::store::testing
