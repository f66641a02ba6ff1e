#include "store/store.hpp"

#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {

Result<Store> Store::Open(const std::string& path) {
  auto db = Connection::open(path);
  if (!db) return std::unexpected(db.error());
  if (auto migrated = migrate(*db); !migrated) {
    // The set-up error is what the caller needs to see; a close error would hide it.
    (void)db->close();
    return std::unexpected(migrated.error());
  }
  return Store(std::make_unique<Impl>(Impl{std::move(*db), std::nullopt}));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::error_code Store::Close() {
  impl_->writes.reset();
  return impl_->db.close();
}

Result<void> Store::BeginWrites() {
  // A second one would only be a savepoint of the first, and replacing the first would roll it back.
  if (impl_->writes) return std::unexpected(sqliteError(SQLITE_MISUSE));
  auto tx = Transaction::begin(impl_->db);
  if (!tx) return std::unexpected(tx.error());
  impl_->writes.emplace(std::move(*tx));
  return {};
}

Result<void> Store::WritesKept() const {
  if (impl_->writes && impl_->db.inTransaction()) return {};
  return std::unexpected(sqliteError(SQLITE_ABORT_ROLLBACK));
}

Result<void> Store::CommitWrites() {
  auto kept = WritesKept();
  if (kept) kept = impl_->writes->commit();
  // A transaction that did not commit is rolled back here.
  impl_->writes.reset();
  return kept;
}

}  // namespace tavlo::store
