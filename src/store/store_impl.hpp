#pragma once
// What the writer holds: its connection, the batch open on it, and what it knows of its log.
#include <optional>
#include <string>

#include "store/database.hpp"
#include "store/store.hpp"

namespace tavlo::store {

struct Store::Impl {
  Connection db;
  std::string path;
  int walFrames = 0;  // the write-ahead log's length in pages after the last commit
  // Empty outside a batch. Declared after the connection, so it is rolled back first.
  std::optional<Transaction> batch;
};

template <class Write>
std::invoke_result_t<Write&> Store::batched(Write write) {
  if (impl_->batch) {
    // Outside the transaction SQLite ended by itself, the write would commit alone.
    if (auto kept = BatchKept(); !kept) return std::unexpected(kept.error());
    return write();
  }
  if (auto begun = BeginBatch(); !begun) return std::unexpected(begun.error());
  auto result = write();
  if (!result) {
    impl_->batch.reset();
    return result;
  }
  if (auto committed = CommitBatch(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace tavlo::store
