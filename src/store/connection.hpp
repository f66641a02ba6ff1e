#pragma once
// The one SQLite connection and its cache of prepared statements. Each SQL text is
// prepared once, kept for the life of the connection, and lent out as a Statement.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "store/errors.hpp"
#include "store/statement.hpp"

namespace tavlo::store {

class Connection {
 public:
  // Opens (creating when missing) the file at `path`, taken as a plain file name.
  static Result<Connection> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Finalizes the cached statements and closes the handle; later calls fail with SQLITE_MISUSE.
  std::error_code close() noexcept;

  // The cached statement for `sql`, prepared on first use.
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs `sql` to its end.
  template <class... Args>
  Result<void> exec(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(args...); !bound) return bound;
    return stmt->run();
  }

  // The integer in the first column of the first row of `sql` (a COUNT query).
  Result<std::int64_t> count(std::string_view sql);

  // Runs `sql` once without keeping it in the cache (schema set-up).
  Result<void> execOnce(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  bool inTransaction() const noexcept;

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

}  // namespace tavlo::store
