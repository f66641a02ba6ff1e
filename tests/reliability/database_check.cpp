#include "database_check.hpp"

#include <sqlite3.h>

#include <memory>

namespace tavlo::testing {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Every row of `sql` as its columns joined by blanks; a failure becomes one defect.
std::vector<std::string> rows(sqlite3* db, const char* sql, std::vector<std::string>& defects) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    defects.push_back(std::string(sql) + ": " + sqlite3_errmsg(db));
    return {};
  }
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> stmt(raw);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const auto* text = sqlite3_column_text(raw, i);
      row += (i ? " " : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    out.push_back(row);
  }
  if (rc != SQLITE_DONE) defects.push_back(std::string(sql) + ": " + sqlite3_errmsg(db));
  return out;
}

}  // namespace

std::vector<std::string> databaseDefects(const std::filesystem::path& dbFile) {
  std::vector<std::string> defects;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(dbFile.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (rc != SQLITE_OK) return {"open: " + std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))};

  if (auto verdict = rows(raw, "PRAGMA integrity_check", defects); verdict != std::vector<std::string>{"ok"}) {
    for (auto& line : verdict) defects.push_back("integrity: " + line);
  }
  for (auto& row : rows(raw, "PRAGMA foreign_key_check", defects)) defects.push_back("foreign key: " + row);
  for (auto& id : rows(raw,
                       "SELECT id FROM groups WHERE id = '' OR name = '' OR code = '' OR accent = '' "
                       "OR created_at = '' OR start_port NOT BETWEEN 1 AND 65535",
                       defects)) {
    defects.push_back("incomplete group: " + id);
  }
  return defects;
}

}  // namespace tavlo::testing
