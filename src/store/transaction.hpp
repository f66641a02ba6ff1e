#pragma once
// A transaction on the connection that is rolled back on every path out unless committed.
#include <utility>

#include "store/connection.hpp"
#include "store/errors.hpp"

namespace tavlo::store {

class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  Connection& connection() noexcept { return *db_; }

 private:
  explicit Transaction(Connection& db) noexcept : db_(&db) {}

  Connection* db_;  // null once committed or moved from
};

}  // namespace tavlo::store
