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
  return Store(std::make_unique<Impl>(Impl{std::move(*db)}));
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::error_code Store::Close() { return impl_->db.close(); }

}  // namespace tavlo::store
