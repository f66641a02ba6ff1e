#pragma once
// The one SQLite connection, the statements it lends out and the transactions on it.
// Each SQL text is prepared once, kept for the life of the connection, and lent out as a
// Statement that is reset on every path out of its scope.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "store/errors.hpp"

namespace tavlo::store {

// A borrowed, cached statement for one use: bind, step, read columns. Whatever path
// leaves the scope, the statement is reset and its bindings cleared, so the cache never
// hands out a statement that still holds a read open or old parameters.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Binds the parameters ?1, ?2, ... in order: texts (with their exact length) or
  // integers. Texts are not copied: they must outlive the statement's use.
  template <class... Args>
  Result<void> bind(const Args&... args) {
    [[maybe_unused]] int index = 0;
    Result<void> outcome;
    // Stops at the first parameter that fails to bind.
    (void)((outcome = bindOne(++index, args)) && ...);
    return outcome;
  }

  // One step: true when a row is ready to read, false at the end.
  Result<bool> step();
  // Steps to the end, ignoring any rows (pragmas answer with one).
  Result<void> run();

  // A view of SQLite's own buffer for the column: valid until the next step or reset.
  std::string_view text(int column) const;
  std::int64_t integer(int column) const;

 private:
  Result<void> bindOne(int index, std::string_view value);
  Result<void> bindOne(int index, std::int64_t value);
  template <class T>
    requires std::is_convertible_v<const T&, std::string_view> &&
             (!std::is_same_v<T, std::string_view>)
  Result<void> bindOne(int index, const T& value) {
    return bindOne(index, std::string_view(value));
  }

  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  enum class Access {
    create,    // read and write, the file created when missing: the writer
    readOnly,  // an existing file, never changed through this connection: readers
  };
  // Opens the file at `path`, taken as a plain file name.
  static Result<Connection> open(const std::string& path, Access access = Access::create);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Finalizes the cached statements and closes the handle; later calls fail with SQLITE_MISUSE.
  std::error_code close() noexcept;
  bool isOpen() const noexcept { return db_ != nullptr; }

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

  // Runs `sql` and hands each row to `take`; stops at the first failure.
  template <class Take>
  Result<void> eachRow(std::string_view sql, Take&& take) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      take(std::as_const(*stmt));
    }
  }

  // The integer in the first column of the first row of `sql` (a COUNT query).
  Result<std::int64_t> count(std::string_view sql);

  // Runs `sql` once without keeping it in the cache (schema set-up).
  Result<void> execOnce(std::string_view sql);

  // Syncs the folder that holds the database file, so that the names of the file and of
  // the journals beside it are on the disk. SQLite syncs the folder once, after creating
  // a journal, and ignores that sync's failure: a name that never reached the disk takes
  // every write in its file with it at the next power cut. Only an I/O error fails; a
  // folder that cannot be opened or synced at all is left as SQLite leaves it.
  Result<void> syncFolder();

  // A COMMIT whose sync failed leaves its frames in the WAL file behind the last
  // committed one, whole and with valid checksums: the kernel may still hold them, and
  // the recovery at the next start would replay a transaction that was reported as
  // failed. One more commit, which changes nothing (it writes user_version back as it
  // is), overwrites the first of those frames and so ends their chain. When the card
  // refuses that sync too, the next commit that succeeds does the same.
  void fenceFailedCommit();

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  bool inTransaction() const noexcept;

  // Stores the write-ahead log's length in pages in `*frames` after every commit. This
  // also ends SQLite's own checkpoints after commits: the connection checkpoints only
  // when asked. `frames` must outlive the connection.
  void countWalFrames(int* frames) noexcept;
  // A passive checkpoint: copies the log's commits that no reader still needs into the
  // database file, and syncs, waiting for nobody. True when the whole log is copied.
  // Busy (another connection checkpointing) copies nothing and is no failure either.
  Result<bool> checkpoint();

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}

  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// A transaction on the connection that is rolled back on every path out unless committed.
// Begun inside another transaction it is a savepoint of that one: its commit keeps its
// changes for the outer transaction to commit, and its rollback undoes only its own.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);

  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), nested_(other.nested_) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // On failure the transaction stays as SQLite left it (open, unless SQLite ended it),
  // and is rolled back when this object goes.
  Result<void> commit();
  Connection& connection() noexcept { return *db_; }
  // Neither committed nor ended by SQLite itself (which some errors do to a whole transaction).
  bool open() const noexcept { return db_ != nullptr && db_->inTransaction(); }

 private:
  Transaction(Connection& db, bool nested) noexcept : db_(&db), nested_(nested) {}

  Connection* db_;  // null once committed or moved from
  bool nested_;
};

}  // namespace tavlo::store
