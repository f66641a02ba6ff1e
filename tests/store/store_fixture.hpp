#pragma once
// A fresh store on a temporary database for each test, and a second, raw connection to
// the same file for looking at what was stored and for planting faults.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "store/store.hpp"
#include "support/raw_db.hpp"
#include "support/tavlo_value.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::store {

// Readable failure messages for the store's records.
void PrintTo(const Group& g, std::ostream* os);

}  // namespace tavlo::store

namespace tavlo::testing {

void PrintTo(const Tavlo& t, std::ostream* os);

}  // namespace tavlo::testing

namespace tavlo::store::testing {

using tavlo::testing::RawDb;
using tavlo::testing::readTavlo;
using tavlo::testing::Tavlo;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string dbPath() const { return (dir_.path() / "tavlo.db").string(); }
  Store& store() { return *store_; }
  RawDb& raw();
  // The whole committed state, read beside the store; fails the test when the read fails.
  Tavlo snapshot();
  // Creates a group with a valid port; fails the test when that fails.
  Group create(const std::string& name, const std::string& accent = "");

  tavlo::testing::TempDir dir_;
  std::optional<Store> store_;
  std::optional<Reader> reader_;
  std::optional<RawDb> raw_;
};

// The state with its groups ordered by identifier, for comparisons that do not
// depend on creation times.
Tavlo byID(Tavlo t);

}  // namespace tavlo::store::testing
