#include "store/database.hpp"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tavlo::store {
namespace {

// This SQLite build reads names starting with "file:" as URIs; "./" in front keeps
// such a relative name a plain file name for the same file.
std::string plainFileName(const std::string& path) {
  if (path.size() >= 5 && strncasecmp(path.c_str(), "file:", 5) == 0) return "./" + path;
  return path;
}

// Each connection is used from one thread at a time: SQLite's own locking is not needed.
int openFlags(Connection::Access access) {
  constexpr int kCommon = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (access) {
    case Connection::Access::create: return kCommon | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case Connection::Access::readOnly: return kCommon | SQLITE_OPEN_READONLY;
  }
  return kCommon | SQLITE_OPEN_READONLY;
}

int storeWalFrames(void* frames, sqlite3*, const char*, int length) {
  *static_cast<int*>(frames) = length;
  return SQLITE_OK;
}

}  // namespace

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // reset repeats the last step's error, which its caller has already seen.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Result<void> Statement::bindOne(int index, std::string_view value) {
  // An explicit length keeps embedded NUL bytes. SQLITE_STATIC lends SQLite the caller's
  // text without a copy: bind() is only reached through exec(), whose arguments outlive
  // the statement's run, and the bindings are cleared when the statement goes back.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(rc));
  return {};
}

Result<void> Statement::bindOne(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(rc));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqliteError(rc));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

std::string_view Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

Result<Connection> Connection::open(const std::string& path, Access access) {
  // SQLite's allocation statistics take a global lock around every allocation and are
  // never read here. This must precede SQLite's initialisation; when something else
  // initialised it first, the setting is refused and the default stays.
  static const int memoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)memoryStatistics;
  // Each connection would also take memory for 20 cache pages at its first read, touched
  // whole at once; without it a cache holds only the pages read.
  static const int noBulkCache = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  (void)noBulkCache;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(plainFileName(path).c_str(), &db, openFlags(access), nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still have allocated a handle.
    sqlite3_close(db);
    return std::unexpected(sqliteError(rc));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

std::error_code Connection::close() noexcept {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  if (db_ == nullptr) return {};
  const int rc = sqlite3_close(std::exchange(db_, nullptr));
  if (rc != SQLITE_OK) return sqliteError(rc);
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return std::unexpected(sqliteError(SQLITE_MISUSE));
  if (auto found = cache_.find(sql); found != cache_.end()) return Statement(found->second);
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(rc));
  cache_.emplace(std::string(sql), stmt);
  return Statement(stmt);
}

Result<std::int64_t> Connection::count(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->integer(0) : 0;
}

Result<void> Connection::execOnce(std::string_view sql) {
  if (db_ == nullptr) return std::unexpected(sqliteError(SQLITE_MISUSE));
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(rc));
  Result<void> outcome = Statement(raw).run();
  sqlite3_finalize(raw);
  return outcome;
}

Result<void> Connection::syncFolder() {
  if (db_ == nullptr) return std::unexpected(sqliteError(SQLITE_MISUSE));
  const char* file = sqlite3_db_filename(db_, "main");
  if (file == nullptr || *file == '\0') return {};
  const std::string folder = std::filesystem::path(file).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  const bool failed = ::fsync(fd) != 0 && errno == EIO;
  ::close(fd);
  if (failed) return std::unexpected(sqliteError(SQLITE_IOERR_DIR_FSYNC));
  return {};
}

void Connection::fenceFailedCommit() {
  auto version = count("PRAGMA user_version");
  if (!version || inTransaction()) return;
  (void)execOnce("PRAGMA user_version = " + std::to_string(*version));
}

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

bool Connection::inTransaction() const noexcept {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

void Connection::countWalFrames(int* frames) noexcept { sqlite3_wal_hook(db_, storeWalFrames, frames); }

Result<bool> Connection::checkpoint() {
  if (db_ == nullptr) return std::unexpected(sqliteError(SQLITE_MISUSE));
  int logged = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
  if (rc == SQLITE_BUSY) return false;
  if (rc != SQLITE_OK) return std::unexpected(sqliteError(rc));
  // A read of an older state kept the rest of the log from being copied.
  return copied >= logged;
}

Result<Transaction> Transaction::begin(Connection& db) {
  const bool nested = db.inTransaction();
  if (auto begun = db.exec(nested ? "SAVEPOINT nested" : "BEGIN"); !begun) {
    return std::unexpected(begun.error());
  }
  return Transaction(db, nested);
}

Transaction::~Transaction() {
  // A failed COMMIT may leave the transaction open (a busy lock); SQLite itself may
  // already have rolled back the whole transaction after some errors. Roll back only
  // what is still open.
  if (!open()) return;
  if (!nested_) {
    (void)db_->exec("ROLLBACK");
    return;
  }
  // Rolling back to a savepoint keeps it open; releasing it then ends it.
  if (db_->exec("ROLLBACK TO nested")) (void)db_->exec("RELEASE nested");
}

Result<void> Transaction::commit() {
  auto committed = db_->exec(nested_ ? "RELEASE nested" : "COMMIT");
  if (committed) db_ = nullptr;
  return committed;
}

}  // namespace tavlo::store
