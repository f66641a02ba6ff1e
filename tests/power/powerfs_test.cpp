// powerfs itself: what survives a cut (synced data and names, nothing else), torn cuts,
// the faults, and the proof that the power-cut checks can fail: writers that do not sync
// lose writes they were told were committed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "power_mount.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The outcome of a system call: 0 or the errno it failed with.
int outcome(long rc) { return rc < 0 ? errno : 0; }

// Writes `text` at `offset`, creating the file when missing; syncs it when asked.
void put(const fs::path& file, const std::string& text, bool sync, off_t offset = 0) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << file << ": " << std::strerror(errno);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size())) << std::strerror(errno);
  if (sync) {
    EXPECT_EQ(outcome(fsync(fd)), 0);
  }
  ::close(fd);
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(outcome(fsync(fd)), 0);
  ::close(fd);
}

class PowerFs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mounted = PowerMount::mount(backing(), dir_.path() / "mnt");
    if (!mounted) GTEST_SKIP() << mounted.error();
    mount_.emplace(std::move(*mounted));
  }

  fs::path backing() const { return dir_.path() / "disk"; }
  fs::path at(const std::string& name) const { return mount_->path() / name; }
  // Cuts the power and unmounts: what is left is in the backing folder.
  void cutAndUnmount(bool torn = false, std::uint64_t seed = 0) {
    mount_->cut(torn, seed);
    mount_->unmount();
  }

  TempDir dir_;
  std::optional<PowerMount> mount_;
};

TEST_F(PowerFs, ACutKeepsSyncedDataAndNamesAndLosesTheRest) {
  put(at("kept"), "synced", true);
  put(at("overwritten"), "synced", true);
  put(at("grown"), "synced", true);
  put(at("removed"), "synced", true);
  put(at("renamed"), "synced", true);
  put(at("unsynced"), "never synced", false);
  ASSERT_NO_FATAL_FAILURE(syncFolder(mount_->path()));

  put(at("overwritten"), "CHANGED", false);
  put(at("grown"), " and more", false, 6);
  fs::remove(at("removed"));
  fs::rename(at("renamed"), at("new name"));
  // Its data is synced, but not its name: only a sync of the folder keeps a name.
  put(at("created"), "synced data", true);
  EXPECT_EQ(readAll(at("overwritten")), "CHANGED");
  cutAndUnmount();

  const std::map<std::string, std::string> expected{
      {"kept", "synced"},    {"overwritten", "synced"}, {"grown", "synced"},
      {"removed", "synced"}, {"renamed", "synced"},     {"unsynced", ""},
  };
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(backing())) found[entry.path().filename()] = readAll(entry.path());
  EXPECT_EQ(found, expected);
}

TEST_F(PowerFs, NamesMadeBeforeAFolderSyncSurviveWithTheirSyncedData) {
  fs::create_directory(at("sub"));
  put(at("sub/file"), "synced", true);
  ASSERT_NO_FATAL_FAILURE(syncFolder(at("sub")));
  fs::rename(at("sub/file"), at("sub/moved"));
  ASSERT_NO_FATAL_FAILURE(syncFolder(mount_->path()));
  put(at("sub/moved"), "unsynced!", false);
  cutAndUnmount();
  EXPECT_EQ(readAll(backing() / "sub/moved"), "synced");
  EXPECT_FALSE(fs::exists(backing() / "sub/file"));
}

TEST_F(PowerFs, ATornCutKeepsSomeWholeSectorsOfTheUnsyncedWrites) {
  constexpr int kSectors = 64;
  put(at("file"), std::string(kSectors * 512, 'o'), true);
  ASSERT_NO_FATAL_FAILURE(syncFolder(mount_->path()));
  put(at("file"), std::string(kSectors * 512, 'n'), false);
  cutAndUnmount(true, 42);

  const std::string left = readAll(backing() / "file");
  ASSERT_EQ(left.size(), static_cast<std::size_t>(kSectors * 512));
  int reached = 0;
  for (int s = 0; s < kSectors; ++s) {
    const std::string sector = left.substr(s * 512, 512);
    const bool whole = sector == std::string(512, 'o') || sector == std::string(512, 'n');
    EXPECT_TRUE(whole) << "sector " << s << " is mixed";
    reached += sector[0] == 'n';
  }
  EXPECT_GT(reached, 0);
  EXPECT_LT(reached, kSectors);
}

// As Linux after a write-back error: the new bytes stay readable but never reach the
// disk, not even through a later sync that succeeds, unless written again.
TEST_F(PowerFs, AFailedSyncDropsTheUnsyncedDataForGood) {
  put(at("dropped"), "synced", true);
  put(at("rewritten"), "synced", true);
  ASSERT_NO_FATAL_FAILURE(syncFolder(mount_->path()));
  const int dropped = ::open(at("dropped").c_str(), O_RDWR);
  const int rewritten = ::open(at("rewritten").c_str(), O_RDWR);
  ASSERT_EQ(pwrite(dropped, "NEW", 3, 0), 3);
  ASSERT_EQ(pwrite(rewritten, "NEW", 3, 0), 3);
  ASSERT_TRUE(mount_->command("fail sync 2"));
  EXPECT_EQ(outcome(fsync(dropped)), EIO);
  EXPECT_EQ(outcome(fsync(rewritten)), EIO);
  EXPECT_EQ(outcome(fsync(dropped)), 0);
  EXPECT_EQ(readAll(at("dropped")), "NEWced");
  ASSERT_EQ(pwrite(rewritten, "NEW", 3, 0), 3);
  EXPECT_EQ(outcome(fsync(rewritten)), 0);
  ::close(dropped);
  ::close(rewritten);
  cutAndUnmount();
  EXPECT_EQ(readAll(backing() / "dropped"), "synced");
  EXPECT_EQ(readAll(backing() / "rewritten"), "NEWced");
}

TEST_F(PowerFs, FaultsFailTheNextOperationsOfTheirKind) {
  put(at("file"), "data", true);
  const int fd = ::open(at("file").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char buffer[4];
  struct Case {
    const char* command;
    std::function<long()> operation;
    int firstError;
  } cases[] = {
      {"fail read 2", [&] { return pread(fd, buffer, 4, 0); }, EIO},
      {"fail write 2", [&] { return pwrite(fd, "x", 1, 0); }, EIO},
      {"fail write 2 nospace", [&] { return pwrite(fd, "x", 1, 0); }, ENOSPC},
      {"fail sync 2", [&] { return fsync(fd); }, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(mount_->command(c.command));
    EXPECT_EQ(outcome(c.operation()), c.firstError);
    EXPECT_EQ(outcome(c.operation()), c.firstError);
    EXPECT_EQ(outcome(c.operation()), 0);
  }
  ASSERT_TRUE(mount_->command("fail read always"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcome(pread(fd, buffer, 4, 0)), EIO);
  ASSERT_TRUE(mount_->command("heal"));
  EXPECT_EQ(outcome(pread(fd, buffer, 4, 0)), 0);

  // A slow card: every sync takes at least the time asked for.
  ASSERT_TRUE(mount_->command("slow 200"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(fsync(fd)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ::close(fd);

  for (const char* wrong : {"fail", "fail sync", "fail read 1 nospace", "slow", "cut sideways", "explode"}) {
    EXPECT_FALSE(mount_->command(wrong)) << wrong;
  }
}

// A writer straight on SQLite that commits one row at a time, each commit a write it was
// told is done, until the power goes; then what the disk kept is compared with that.
struct Writer {
  const char* name;
  const char* settings;  // once the table is durable
  bool loses;
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class UnsyncedWriters : public PowerFs, public ::testing::WithParamInterface<Writer> {};

int sqliteExec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

TEST_P(UnsyncedWriters, LoseAnsweredWritesUnlessTheySyncEveryCommit) {
  constexpr int kCommits = 300, kKeys = 40;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(at("w.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqliteExec(db, "CREATE TABLE kv (k INTEGER PRIMARY KEY, v INTEGER)"), SQLITE_OK);
  ASSERT_NO_FATAL_FAILURE(syncFolder(mount_->path()));
  ASSERT_EQ(sqliteExec(db, GetParam().settings), SQLITE_OK) << sqlite3_errmsg(db);
  std::map<int, int> answered;
  for (int i = 1; i <= kCommits; ++i) {
    ASSERT_EQ(sqliteExec(db, "INSERT OR REPLACE INTO kv VALUES (" + std::to_string(i % kKeys) + ", " + std::to_string(i) + ")"),
              SQLITE_OK);
    answered[i % kKeys] = i;
  }
  mount_->cut();
  // Closing now reaches nothing: the power is gone.
  sqlite3_close(db);
  mount_->unmount();

  // Checked on a copy, as the next start would find it.
  TempDir copy;
  for (const auto& entry : fs::directory_iterator(backing())) fs::copy(entry.path(), copy.path() / entry.path().filename());
  ASSERT_EQ(sqlite3_open((copy.path() / "w.db").c_str(), &db), SQLITE_OK);
  std::map<int, int> found;
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT k, v FROM kv", -1, &rows, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(rows) == SQLITE_ROW) found[sqlite3_column_int(rows, 0)] = sqlite3_column_int(rows, 1);
  sqlite3_finalize(rows);
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &rows, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)), "ok");
  sqlite3_finalize(rows);
  sqlite3_close(db);

  int lost = 0;
  for (const auto& [key, value] : answered) lost += found[key] != value;
  std::cout << GetParam().name << ": " << lost << " of " << answered.size() << " keys lost their last answered write ("
            << kCommits << " commits)\n";
  if (GetParam().loses) {
    EXPECT_GT(lost, 0);
  } else {
    EXPECT_EQ(lost, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, UnsyncedWriters,
    ::testing::Values(Writer{"rollback journal, synchronous OFF", "PRAGMA synchronous = OFF", true},
                      // Syncs only at checkpoints, every 1000 pages.
                      Writer{"WAL, synchronous NORMAL", "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", true},
                      // The control: the same writer syncing every commit loses nothing.
                      Writer{"WAL, synchronous FULL", "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL", false}),
    [](const auto& info) { return std::string(info.index == 0 ? "SynchronousOff" : info.index == 1 ? "WalNormal" : "WalFull"); });

}  // namespace
}  // namespace tavlo::testing
