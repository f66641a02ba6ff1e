/*
 * Adds one group row through the caller's transaction without committing it, so the row lasts only
 * if the caller commits.
 */
#include "store/insert_group.hpp"

#include <chrono>

#include "store/created_at.hpp"

namespace tavlo::store {

Result<void> insertGroup(Transaction& tx, const Group& group) {
  // Snapshots sort groups by this stamp, then by id.
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto done = tx.connection().exec(
      "INSERT INTO groups (id, name, code, start_port, accent, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      group.id, group.name, group.code, group.startPort, group.accent, formatCreatedAt(now));
  if (!done && isUniqueViolation(done.error())) return std::unexpected(Errc::conflict);
  return done;
}

}  // namespace tavlo::store
