#pragma once
// A connection of the test's own to a database file, straight through SQLite: for looking
// at what is committed and for planting faults. Any SQLite error fails the test, so a
// check made through it cannot pass for want of an answer.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavlo::testing {

class RawDb {
 public:
  enum class Access { readWrite, readOnly };

  explicit RawDb(const std::filesystem::path& file, Access access = Access::readWrite);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs `sql`, which may be several statements.
  void exec(const std::string& sql);
  // Every row of `sql` as texts (NULL as ""), with `texts` bound to ?1, ?2, ...
  std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& texts = {});
  // The rows of `from`: a table name, with a WHERE clause if wanted.
  std::int64_t count(const std::string& from);

 private:
  // Fails the test with SQLite's message when `rc` is not `expected`.
  bool check(int rc, const std::string& sql, int expected = SQLITE_OK);

  sqlite3* db_ = nullptr;
};

}  // namespace tavlo::testing
