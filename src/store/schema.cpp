#include "store/schema.hpp"

#include <array>
#include <string_view>

namespace tavlo::store {
namespace {

// foreign_keys and busy_timeout belong to the connection, which stays open for the
// life of the Store; the journal mode is recorded in the file itself.
constexpr std::array<std::string_view, 7> kSetup{
    "PRAGMA foreign_keys = ON",
    "PRAGMA journal_mode = WAL",
    "PRAGMA busy_timeout = 5000",
    "CREATE TABLE IF NOT EXISTS groups (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
    "code TEXT NOT NULL, start_port INTEGER NOT NULL, accent TEXT NOT NULL, "
    "created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS assignments (rule_key TEXT PRIMARY KEY, "
    "group_id TEXT NOT NULL REFERENCES groups(id) ON DELETE CASCADE)",
    "CREATE TABLE IF NOT EXISTS notes (note_key TEXT PRIMARY KEY, body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS schemes (rule_key TEXT PRIMARY KEY, scheme TEXT NOT NULL)",
};

}  // namespace

Result<void> migrate(Connection& db) {
  for (std::string_view sql : kSetup) {
    if (auto done = db.execOnce(sql); !done) return done;
  }
  return {};
}

}  // namespace tavlo::store
