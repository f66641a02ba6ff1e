#include "store/store.hpp"

#include "store/database.hpp"
#include "store/schema.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {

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
  return Store(std::make_unique<Impl>(Impl{std::move(*db)}));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::error_code Store::Close() { return impl_->db.close(); }

}  // namespace tavlo::store
