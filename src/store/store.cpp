#include "store/store.hpp"

#include <string_view>

#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {
namespace {

// An answered write survives a power cut only if its commit synced the log before it
// returned: FULL does; NORMAL, SQLite's usual default in write-ahead mode and some
// builds' default everywhere, syncs only at checkpoints and loses answered writes. A
// checkpoint syncs the file before the log may be written over again unless this is OFF.
// So it is set on the connection that writes, not left to how SQLite was built.
constexpr std::string_view kSyncEveryCommit = "PRAGMA synchronous = FULL";

// A log written over from its start keeps its file's size; one grown past the bound by a
// large transaction is cut back to it. Bytes: each page with its frame header, and the
// log's header; the page size is the file's own (set when the file was created, by
// whichever SQLite created it).
std::string journalSizeLimit(std::int64_t pageSize) {
  return "PRAGMA journal_size_limit = " + std::to_string(kWalBoundPages * (pageSize + 24) + 32);
}

// Every connection keeps the pages it read in a cache of its own. The writer's holds what
// a write touches again and a large transaction's changed pages until its commit (SQLite's
// own 2,000 KiB: a smaller one made an import write pages to the log twice); a reader's
// is emptied whenever another connection has committed, so it only spares re-reading an
// unchanged file, and stays small. Sizes in KiB (negative).
constexpr std::string_view kWriterCache = "PRAGMA cache_size = -2000";
constexpr std::string_view kReaderCache = "PRAGMA cache_size = -256";
// Reads may wait a moment for a log being started over; the writer's own setting.
constexpr std::string_view kBusyTimeout = "PRAGMA busy_timeout = 5000";

Result<void> execAll(Connection& db, std::initializer_list<std::string_view> settings) {
  for (std::string_view setting : settings) {
    if (auto done = db.execOnce(setting); !done) return done;
  }
  return {};
}

// The writer's own settings, once the schema is in place.
Result<void> setUpWriter(Connection& db) {
  auto pageSize = db.count("PRAGMA page_size");
  if (!pageSize) return std::unexpected(pageSize.error());
  const std::string sizeLimit = journalSizeLimit(*pageSize);
  return execAll(db, {kSyncEveryCommit, sizeLimit, kWriterCache});
}

// Only the disk's failures leave frames of a failed commit behind; a busy lock wrote none.
bool diskFailure(std::error_code error) {
  const int primary = error.value() & 0xff;
  return error.category() == sqliteCategory() && (primary == SQLITE_IOERR || primary == SQLITE_FULL);
}

}  // namespace

Result<Store> Store::Open(const std::string& path) {
  auto db = Connection::open(path);
  if (!db) return std::unexpected(db.error());
  auto ready = migrate(*db);
  if (ready) ready = setUpWriter(*db);
  if (!ready) {
    // The set-up error is what the caller needs to see; a close error would hide it.
    (void)db->close();
    return std::unexpected(ready.error());
  }
  auto impl = std::make_unique<Impl>(Impl{.db = std::move(*db), .path = path, .walFrames = 0, .batch = {}});
  impl->db.countWalFrames(&impl->walFrames);
  return Store(std::move(impl));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<void> Store::SyncFolder() { return impl_->db.syncFolder(); }

std::error_code Store::Close() {
  impl_->batch.reset();
  return impl_->db.close();
}

Result<void> Store::BeginBatch() {
  Connection& db = impl_->db;
  if (db.inTransaction()) return std::unexpected(sqliteError(SQLITE_MISUSE));
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  impl_->batch.emplace(std::move(*tx));
  return {};
}

Result<void> Store::BatchKept() const {
  if (impl_->batch && impl_->batch->open()) return {};
  return std::unexpected(sqliteError(SQLITE_ABORT_ROLLBACK));
}

Result<void> Store::CommitBatch() {
  auto committed = BatchKept();
  if (committed) committed = impl_->batch->commit();
  // Rolls back whatever a failed commit left open.
  impl_->batch.reset();
  // A commit whose sync failed may have left whole frames behind the last committed one
  // (see Connection::fenceFailedCommit).
  if (!committed && diskFailure(committed.error())) impl_->db.fenceFailedCommit();
  return committed;
}

Result<bool> Store::Checkpoint() { return impl_->db.checkpoint(); }

bool Store::WalPastBound() const { return impl_->walFrames >= kWalBoundPages; }

Result<Reader> Reader::Open(const Store& store) {
  const Store::Impl& writer = *store.impl_;
  if (!writer.db.isOpen()) return std::unexpected(sqliteError(SQLITE_MISUSE));
  auto db = Connection::open(writer.path, Connection::Access::readOnly);
  if (!db) return std::unexpected(db.error());
  if (auto ready = execAll(*db, {kBusyTimeout, kReaderCache}); !ready) return std::unexpected(ready.error());
  return Reader(std::make_unique<Connection>(std::move(*db)));
}

Reader::Reader(std::unique_ptr<Connection> db) : db_(std::move(db)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

}  // namespace tavlo::store
