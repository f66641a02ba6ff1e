// What the store's promises rest on is set by the store itself, not inherited from how
// SQLite was built: every commit synced before it returns (an answered write survives a
// power cut), and the log's bound in the file's own page size.
#include <gtest/gtest.h>

#include "store/store.hpp"
#include "support/connection_spy.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::store::testing {
namespace {

using tavlo::testing::ConnectionSpy;
using tavlo::testing::integerOn;

TEST(Durability, SyncEveryCommitAndBoundTheLogInTheFilesOwnPages) {
  tavlo::testing::TempDir dir;
  // Defaults another build might have: commits that never sync, and larger pages.
  ConnectionSpy spy("PRAGMA synchronous = OFF; PRAGMA page_size = 8192");
  auto store = Store::Open((dir.path() / "tavlo.db").string());
  ASSERT_TRUE(store) << store.error().message();
  const auto opened = spy.connections();
  ASSERT_EQ(opened.size(), 1u);
  sqlite3* writer = opened[0];

  // The writer also checkpoints: a checkpoint syncs the file before the log is written
  // over again unless this is off.
  constexpr std::int64_t kFull = 2;
  EXPECT_EQ(integerOn(writer, "PRAGMA synchronous"), kFull);
  ASSERT_EQ(integerOn(writer, "PRAGMA page_size"), 8192);
  EXPECT_EQ(integerOn(writer, "PRAGMA journal_size_limit"), kWalBoundPages * (8192 + 24) + 32);
}

}  // namespace
}  // namespace tavlo::store::testing
