#pragma once
// What a Store holds: its one connection.
#include "store/database.hpp"
#include "store/store.hpp"

namespace tavlo::store {

struct Store::Impl {
  Connection db;
};

}  // namespace tavlo::store
