#pragma once
// Group commit: the writes made while a WriteBatch is open share its one transaction, and
// so one sync to disk. Each write joins it as a savepoint of its own (a Transaction begun
// inside another is one), so a write that fails undoes only itself and leaves the others'
// changes in place. A read made meanwhile would see changes not yet on disk: commit first.
#include <optional>

#include "store/database.hpp"
#include "store/errors.hpp"
#include "store/store.hpp"

namespace tavlo::store {

class WriteBatch {
 public:
  // Opens a batch on the store's connection. Refused while a transaction is open there:
  // a second batch would only be a savepoint of the first.
  static Result<WriteBatch> begin(Store& store);

  // Fails once SQLite has rolled the batch back by itself (it may after a full disk or an
  // I/O error): then none of the writes made in it were kept.
  Result<void> kept() const;
  // Commits the writes made in the batch; on failure none of them were kept. The batch is
  // over either way: what a failed commit left open is rolled back here, and so is a
  // batch dropped without a commit.
  Result<void> commit();

 private:
  explicit WriteBatch(Transaction tx) : tx_(std::move(tx)) {}

  std::optional<Transaction> tx_;  // empty once the batch is over
};

}  // namespace tavlo::store
