/*
 * Runs three queries over one read-only connection and turns their rows into findings, each
 * prefixed with the check that made it.
 */
#include "database_check.hpp"

#include "support/raw_db.hpp"

namespace tavlo::testing {

std::vector<std::string> databaseDefects(const std::filesystem::path& dbFile) {
  std::vector<std::string> defects;
  RawDb db(dbFile, RawDb::Access::readOnly);
  // Each row's columns joined by blanks.
  const auto lines = [&](const char* sql) {
    std::vector<std::string> out;
    for (const auto& row : db.rows(sql)) {
      std::string line;
      // The blank goes in only once the line has text, so an empty first column leaves no leading
      // blank.
      for (const auto& column : row) line += (line.empty() ? "" : " ") + column;
      out.push_back(line);
    }
    return out;
  };

  // SQLite answers a sound file with the single row "ok", which must not become a finding.
  if (auto verdict = lines("PRAGMA integrity_check"); verdict != std::vector<std::string>{"ok"}) {
    for (auto& line : verdict) defects.push_back("integrity: " + line);
  }
  for (auto& row : lines("PRAGMA foreign_key_check")) defects.push_back("foreign key: " + row);
  for (auto& id : lines("SELECT id FROM groups WHERE id = '' OR name = '' OR code = '' OR accent = '' "
                        "OR created_at = '' OR start_port NOT BETWEEN 1 AND 65535")) {
    defects.push_back("incomplete group: " + id);
  }
  return defects;
}

}  // namespace tavlo::testing
