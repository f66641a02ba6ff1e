// Which group each rule belongs to.
#include "store/keys.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {

Result<void> Store::SetAssignment(std::string_view ruleKey, std::string_view groupId) {
  if (!validToken(ruleKey) || !validGroupID(groupId)) return std::unexpected(Errc::invalid);
  Connection& db = impl_->db;
  auto done = db.exec(
      "INSERT INTO assignments (rule_key, group_id) VALUES (?, ?) "
      "ON CONFLICT(rule_key) DO UPDATE SET group_id = excluded.group_id",
      ruleKey, groupId);
  if (!done) {
    // The foreign key refuses an identifier that names no stored group.
    if (isForeignKey(done.error())) return std::unexpected(Errc::notFound);
    return done;
  }
  if (db.changes() == 0) return std::unexpected(Errc::notFound);
  return {};
}

Result<void> Store::ClearAssignment(std::string_view ruleKey) {
  if (!validToken(ruleKey)) return std::unexpected(Errc::invalid);
  return impl_->db.exec("DELETE FROM assignments WHERE rule_key = ?", ruleKey);
}

}  // namespace tavlo::store
