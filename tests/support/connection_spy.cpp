/*
 * Registers a process-wide SQLite auto-extension whose entry point records each new connection and
 * runs the spy's SQL on it. The list and the SQL are globals under one mutex, because SQLite calls
 * the entry point with no pointer to the spy.
 */
#include "support/connection_spy.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace tavlo::testing {
namespace {

std::mutex spyMutex;
std::string spyOnOpen;
std::vector<sqlite3*> spied;

int catchConnection(sqlite3* db, char** error, const sqlite3_api_routines*) {
  std::lock_guard lock(spyMutex);
  spied.push_back(db);
  if (spyOnOpen.empty()) return SQLITE_OK;
  // An error returned here makes the open itself fail. The mutex is held meanwhile.
  return sqlite3_exec(db, spyOnOpen.c_str(), nullptr, nullptr, error);
}

void (*entryPoint())() { return reinterpret_cast<void (*)()>(&catchConnection); }

}  // namespace

ConnectionSpy::ConnectionSpy(std::string onOpen) {
  {
    std::lock_guard lock(spyMutex);
    spyOnOpen = std::move(onOpen);
    // State is reset before registration, so no connection is caught with an earlier spy's SQL.
    spied.clear();
  }
  EXPECT_EQ(sqlite3_auto_extension(entryPoint()), SQLITE_OK);
}

ConnectionSpy::~ConnectionSpy() { sqlite3_cancel_auto_extension(entryPoint()); }

std::vector<sqlite3*> ConnectionSpy::connections() const {
  std::lock_guard lock(spyMutex);
  return spied;
}

std::int64_t integerOn(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  } else {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  // Also runs after a failed prepare, where stmt is null and finalizing does nothing.
  sqlite3_finalize(stmt);
  return value;
}

void execOn(sqlite3* db, const std::string& sql) {
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
}

}  // namespace tavlo::testing
