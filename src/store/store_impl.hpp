#pragma once
// What the store's objects hold: a connection each, and what the writer knows of its log.
#include <string>

#include "store/database.hpp"
#include "store/store.hpp"

namespace tavlo::store {

struct Store::Impl {
  Connection db;
  std::string path;
  int walFrames = 0;  // the write-ahead log's length in pages after the last commit
};

struct Reader::Impl {
  Connection db;
};

struct Checkpointer::Impl {
  Connection db;
};

}  // namespace tavlo::store
