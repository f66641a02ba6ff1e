/*
 * Opens a direct SQLite connection and passes the result codes of opening, preparing, binding,
 * stepping and exec to check. A wrong code becomes a non-fatal test failure, so the call still
 * returns: rows hands back what it has read so far, and count, which is built on rows, returns -1
 * when it gets no single value.
 */
#include "support/raw_db.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tavlo::testing {

RawDb::RawDb(const std::filesystem::path& file, Access access) {
  const int flags = access == Access::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  // Neither set of flags includes SQLITE_OPEN_CREATE, so a missing file is an error here instead
  // of a new, empty database.
  check(sqlite3_open_v2(file.c_str(), &db_, flags, nullptr), "open " + file.string());
  // The service's connection may hold the write lock for a moment.
  sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

bool RawDb::check(int rc, const std::string& sql, int expected) {
  if (rc == expected) return true;
  // After a failed open SQLite normally still supplies a handle that carries the message; without
  // one, the text comes from the code alone.
  ADD_FAILURE() << sql << ": " << (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  return false;
}

void RawDb::exec(const std::string& sql) { check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql); }

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql, const std::vector<std::string>& texts) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* raw = nullptr;
  if (!check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr), sql)) return out;
  // Finalizes on the early return after a failed bind too; sqlite3_close refuses to close a
  // connection with statements left open.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // SQLite numbers parameters from 1, so texts[0] goes to ?1.
    const int index = static_cast<int>(i) + 1;
    if (!check(sqlite3_bind_text(raw, index, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT),
               sql)) {
      return out;
    }
  }
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      // The text is fetched before its size, because the fetch may convert the value and the size
      // must be that of the converted text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
      row.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, i))) : "");
    }
    out.push_back(std::move(row));
  }
  // The loop ends on any code but SQLITE_ROW. An error after two rows thus fails the test, though
  // those two rows are still returned.
  check(rc, sql, SQLITE_DONE);
  return out;
}

std::int64_t RawDb::count(const std::string& from) {
  const std::string sql = "SELECT COUNT(*) FROM " + from;
  const auto result = rows(sql);
  if (result.size() != 1 || result[0].size() != 1) {
    ADD_FAILURE() << sql << ": no count";
    return -1;
  }
  return std::stoll(result[0][0]);
}

}  // namespace tavlo::testing
