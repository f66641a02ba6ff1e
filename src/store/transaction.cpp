#include "store/transaction.hpp"

namespace tavlo::store {

Result<Transaction> Transaction::begin(Connection& db) {
  if (auto begun = db.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // A failed COMMIT may leave the transaction open (a busy lock); SQLite itself may
  // already have rolled back after some errors. Roll back only what is still open.
  if (db_ != nullptr && db_->inTransaction()) (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  auto committed = db_->exec("COMMIT");
  if (committed) db_ = nullptr;
  return committed;
}

}  // namespace tavlo::store
