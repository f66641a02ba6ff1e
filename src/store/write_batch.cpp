/*
 * Holds one transaction on the store's own connection from begin to commit, so that the writes
 * between them are kept or lost together.
 */
#include "store/write_batch.hpp"

#include "store/store_impl.hpp"

namespace tavlo::store {

Result<WriteBatch> WriteBatch::begin(Store& store) {
  Connection& db = store.impl_->db;
  if (db.inTransaction()) return std::unexpected(sqliteError(SQLITE_MISUSE));
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  return WriteBatch(std::move(*tx));
}

Result<void> WriteBatch::kept() const {
  if (tx_ && tx_->open()) return {};
  return std::unexpected(sqliteError(SQLITE_ABORT_ROLLBACK));
}

Result<void> WriteBatch::commit() {
  auto committed = kept();
  if (committed) committed = tx_->commit();
  // Rolls back what a failed COMMIT left open; a second commit then fails in kept.
  tx_.reset();
  return committed;
}

}  // namespace tavlo::store
