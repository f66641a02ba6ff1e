#pragma once
// Stores one normalised group inside an open transaction, stamped with the time of the insert.
#include "store/errors.hpp"
#include "store/store.hpp"
#include "store/transaction.hpp"

namespace tavlo::store {

// Errc::conflict when the identifier or the name is taken; other failures unchanged.
Result<void> insertGroup(Transaction& tx, const Group& group);

}  // namespace tavlo::store
