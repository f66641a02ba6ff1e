#pragma once
// What a Store holds: its one connection, and the shared transaction of a group commit.
#include <optional>

#include "store/database.hpp"
#include "store/store.hpp"

namespace tavlo::store {

struct Store::Impl {
  Connection db;
  std::optional<Transaction> writes;
};

}  // namespace tavlo::store
