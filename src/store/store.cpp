#include "store/store.hpp"

#include <string_view>

#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {
namespace {

// A log written over from its start keeps its file's size; one grown past the bound by a
// large transaction is cut back to it (bytes: each page with its frame header, and the
// log's header).
std::string journalSizeLimit() {
  return "PRAGMA journal_size_limit = " + std::to_string(kWalBoundPages * (4096 + 24) + 32);
}

// Every connection keeps the pages it read in a cache of its own. The writer's holds what
// a write touches again and a large transaction's changed pages until its commit (SQLite's
// own 2,000 KiB: a smaller one made an import write pages to the log twice); a reader's
// is emptied whenever another connection has committed, so it only spares re-reading an
// unchanged file, and stays small. Sizes in KiB (negative).
constexpr std::string_view kWriterCache = "PRAGMA cache_size = -2000";
constexpr std::string_view kReaderCache = "PRAGMA cache_size = -256";
// A checkpoint copies frames past the cache.
constexpr std::string_view kCheckpointerCache = "PRAGMA cache_size = 16";

// Reads may wait a moment for a log being started over; the writer's own setting.
constexpr std::string_view kBusyTimeout = "PRAGMA busy_timeout = 5000";

// Another connection to the file the writer opened; none beside a closed writer.
Result<Connection> openBeside(const Connection& writer, const std::string& path, Connection::Access access,
                              std::string_view cache) {
  if (!writer.isOpen()) return std::unexpected(sqliteError(SQLITE_MISUSE));
  auto db = Connection::open(path, access);
  if (!db) return std::unexpected(db.error());
  for (std::string_view setting : {kBusyTimeout, cache}) {
    if (auto done = db->execOnce(setting); !done) return std::unexpected(done.error());
  }
  return db;
}

}  // namespace

Result<Store> Store::Open(const std::string& path) {
  auto db = Connection::open(path);
  if (!db) return std::unexpected(db.error());
  auto ready = migrate(*db);
  // Once migrate has run, the database file and its journals exist: their names reach
  // the disk before any write is answered (see Connection::syncFolder).
  if (ready) ready = db->syncFolder();
  if (!ready) {
    // The set-up error is what the caller needs to see; a close error would hide it.
    (void)db->close();
    return std::unexpected(ready.error());
  }
  const std::string sizeLimit = journalSizeLimit();
  for (std::string_view setting : {std::string_view(sizeLimit), kWriterCache}) {
    if (auto done = db->execOnce(setting); !done) {
      (void)db->close();
      return std::unexpected(done.error());
    }
  }
  auto impl = std::make_unique<Impl>(Impl{std::move(*db), path});
  impl->db.countWalFrames(&impl->walFrames);
  return Store(std::move(impl));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::error_code Store::Close() { return impl_->db.close(); }

Result<void> Store::BoundWal() {
  if (impl_->walFrames < kWalBoundPages) return {};
  auto done = impl_->db.checkpoint(Connection::Checkpoint::restart);
  if (done) {
    impl_->walFrames = 0;
    return {};
  }
  // Busy: a Checkpointer is at work, or a read outlasted the wait; the next commit tries again.
  if ((done.error().value() & 0xff) == SQLITE_BUSY) return {};
  return done;
}

Result<Reader> Reader::Open(const Store& store) {
  auto db = openBeside(store.impl_->db, store.impl_->path, Connection::Access::readOnly, kReaderCache);
  if (!db) return std::unexpected(db.error());
  return Reader(std::make_unique<Impl>(Impl{std::move(*db)}));
}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Checkpointer> Checkpointer::Open(const Store& store) {
  auto db = openBeside(store.impl_->db, store.impl_->path, Connection::Access::readWrite, kCheckpointerCache);
  if (!db) return std::unexpected(db.error());
  return Checkpointer(std::make_unique<Impl>(Impl{std::move(*db)}));
}

Checkpointer::Checkpointer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Checkpointer::Checkpointer(Checkpointer&&) noexcept = default;
Checkpointer& Checkpointer::operator=(Checkpointer&&) noexcept = default;
Checkpointer::~Checkpointer() = default;

Result<void> Checkpointer::Checkpoint() { return impl_->db.checkpoint(Connection::Checkpoint::passive); }

}  // namespace tavlo::store
