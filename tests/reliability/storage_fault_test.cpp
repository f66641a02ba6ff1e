// The database's storage failing under the running service: a full disk, and database
// files it may only read. Writes are refused with the save-failure answer, reads go on,
// nothing crashes, and writes succeed again once the storage is usable.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database_check.hpp"
#include "snapshot.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSaveFailed = "{\"error\":\"保存分组数据失败\"}\n";

// A small memory file system over a folder, gone with this object.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m,mode=0777") == 0;
    if (!mounted_) failure_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }

  // Writes a file until no space is left.
  void fill() const {
    std::ofstream filler(at_ / "filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  void free() const { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string failure_;
};

struct Write {
  std::string method;
  std::string target;
  std::string body;
  int successStatus;
};

// A store with one of everything, and writes that each change it.
struct Seeded {
  std::string groupId;
  std::vector<Write> changes;
};

Seeded seed(const ServiceProcess& service) {
  auto created = service.call("POST", "/groups", R"({"name":"kept","startPort":1})");
  EXPECT_TRUE(created && created->status == 201);
  auto group = created ? parseGroup(created->body) : std::nullopt;
  const std::string id = group ? group->id : "";
  for (auto [target, body] : {std::pair{"/assignments", R"({"ruleKey":"r","groupId":")" + id + "\"}"},
                              std::pair{"/notes", std::string(R"({"key":"peer:kept","text":"n"})")},
                              std::pair{"/schemes", std::string(R"({"ruleKey":"r","scheme":"http"})")}}) {
    auto answer = service.call("PUT", target, body);
    EXPECT_TRUE(answer && answer->status == 204) << target;
  }
  return {id,
          {
              {"POST", "/groups", R"({"name":"new","startPort":2})", 201},
              {"PUT", "/notes", R"({"key":"peer:new","text":"n"})", 204},
              {"PUT", "/notes", R"({"key":"peer:kept","text":"changed"})", 204},
              {"PUT", "/schemes", R"({"ruleKey":"r","scheme":"https"})", 204},
              {"PUT", "/assignments", R"({"ruleKey":"r2","groupId":")" + id + "\"}", 204},
              {"DELETE", "/assignments", R"({"ruleKey":"r"})", 204},
              {"DELETE", "/groups/" + id, "", 204},
          }};
}

std::string snapshotBody(const ServiceProcess& service) {
  auto answer = service.call("GET", "/tavlo");
  EXPECT_TRUE(answer && answer->status == 200);
  return answer ? answer->body : "";
}

// Every change is refused with the save-failure answer, and the data stay as they were.
void expectWritesRefused(const ServiceProcess& service, const Seeded& seeded) {
  const std::string before = snapshotBody(service);
  for (const auto& write : seeded.changes) {
    SCOPED_TRACE(write.method + " " + write.target + " " + write.body);
    auto answer = service.call(write.method, write.target, write.body);
    ASSERT_TRUE(answer) << "no answer: the service may have died";
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, kSaveFailed);
    EXPECT_EQ(snapshotBody(service), before);
  }
}

void expectWritesSucceed(const ServiceProcess& service, const Seeded& seeded) {
  for (const auto& write : seeded.changes) {
    SCOPED_TRACE(write.method + " " + write.target + " " + write.body);
    auto answer = service.call(write.method, write.target, write.body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, write.successStatus) << answer->body;
  }
  auto after = parseSnapshot(snapshotBody(service));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->groups.size(), 1u);
  EXPECT_EQ(after->groups[0].name, "new");
  EXPECT_EQ(after->notes, (text::TextMap{{"peer:kept", "changed"}, {"peer:new", "n"}}));
  EXPECT_EQ(after->schemes, (text::TextMap{{"r", "https"}}));
  EXPECT_TRUE(after->assignments.empty());  // r2 went with its group
}

TEST(StorageFaults, FullDiskRefusesWritesServesReadsAndRecoversWhenSpaceReturns) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  TempDir dir;
  SmallDisk disk(dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk: " << disk.failure();
  const auto dbFile = dir.path() / "tavlo.db";
  auto service = ServiceProcess::start(dbFile);
  const Seeded seeded = seed(service);

  disk.fill();
  // A write that fits in space the log's file already holds needs none, and succeeds on a
  // full disk (once the log is checkpointed, it is written over from its start): notes
  // are written until that space is used up and one is refused.
  int kept = 0;
  for (; kept < 400; ++kept) {
    auto answer = service.call("PUT", "/notes", R"({"key":"peer:filler","text":")" + std::to_string(kept) + "\"}");
    ASSERT_TRUE(answer) << "no answer: the service may have died";
    if (answer->status != 204) {
      EXPECT_EQ(answer->status, 500);
      EXPECT_EQ(answer->body, kSaveFailed);
      break;
    }
  }
  ASSERT_LT(kept, 400) << "a full disk never refused a write";
  expectWritesRefused(service, seeded);
  // What needs no space still answers as usual.
  auto none = service.call("DELETE", "/groups/g-0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  auto notEmpty = service.call("POST", "/import", "{}");
  ASSERT_TRUE(notEmpty);
  EXPECT_EQ(notEmpty->status, 409);

  disk.free();
  auto cleared = service.call("PUT", "/notes", R"({"key":"peer:filler","text":""})");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 204);
  expectWritesSucceed(service, seeded);
  const std::string recovered = snapshotBody(service);
  service.kill();
  for (const auto& defect : databaseDefects(dbFile)) ADD_FAILURE() << defect;
  auto restarted = ServiceProcess::start(dbFile);
  EXPECT_EQ(snapshotBody(restarted), recovered);
  restarted.kill();
}

// The service's files are open already: a folder that becomes read-only changes nothing.
TEST(StorageFaults, ReadOnlyFolderDoesNotStopARunningService) {
  TempDir dir;
  letServiceWrite(dir.path());
  const auto dbFile = dir.path() / "tavlo.db";
  auto service = ServiceProcess::start(dbFile);
  const Seeded seeded = seed(service);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  expectWritesSucceed(service, seeded);
  service.kill();
  fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
  for (const auto& defect : databaseDefects(dbFile)) ADD_FAILURE() << defect;
}

// Database files the service may only read: it still starts and answers reads, refuses
// every change, and writes again once restarted on writable files.
TEST(StorageFaults, ReadOnlyDatabaseFilesRefuseWritesAndServeReads) {
  TempDir dir;
  letServiceWrite(dir.path());
  const auto dbFile = dir.path() / "tavlo.db";
  auto service = ServiceProcess::start(dbFile);
  const Seeded seeded = seed(service);
  const std::string stored = snapshotBody(service);
  service.kill();

  const std::vector<fs::path> files{dbFile, fs::path(dbFile) += "-wal", fs::path(dbFile) += "-shm"};
  for (const auto& file : files) fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto readOnly = ServiceProcess::start(dbFile);
  EXPECT_EQ(snapshotBody(readOnly), stored);
  expectWritesRefused(readOnly, seeded);
  readOnly.kill();

  for (const auto& file : files) fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  auto writable = ServiceProcess::start(dbFile);
  EXPECT_EQ(snapshotBody(writable), stored);
  expectWritesSucceed(writable, seeded);
  writable.kill();
}

}  // namespace
}  // namespace tavlo::testing
