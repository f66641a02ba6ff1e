#pragma once
// The connection's settings and the four tables, applied at every opening.
#include "store/database.hpp"
#include "store/errors.hpp"

namespace tavlo::store {

// Runs the set-up statements in order and stops at the first failure.
Result<void> migrate(Connection& db);

}  // namespace tavlo::store
