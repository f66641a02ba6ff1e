// Creating and deleting single groups.
#include "store/groups.hpp"
#include "store/insert_group.hpp"
#include "store/keys.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"
#include "store/transaction.hpp"

namespace tavlo::store {

Result<Group> Store::CreateGroup(const GroupInput& input) {
  auto tx = Transaction::begin(impl_->db);
  if (!tx) return std::unexpected(tx.error());

  // The count picks the fallback colour; counted in the same transaction as the insert.
  auto count = tx->connection().count("SELECT COUNT(*) FROM groups");
  if (!count) return std::unexpected(count.error());

  // The identifier a client sends is ignored: created groups always get a new one.
  auto group = normalizeGroup(input, false, static_cast<std::size_t>(*count));
  if (!group) return std::unexpected(group.error());
  if (auto inserted = insertGroup(*tx, *group); !inserted) {
    return std::unexpected(inserted.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return group;
}

Result<void> Store::DeleteGroup(std::string_view id) {
  // A malformed identifier names no group.
  if (!validGroupID(id)) return std::unexpected(Errc::notFound);
  Connection& db = impl_->db;
  if (auto done = db.exec("DELETE FROM groups WHERE id = ?", id); !done) return done;
  if (db.changes() == 0) return std::unexpected(Errc::notFound);
  return {};
}

}  // namespace tavlo::store
