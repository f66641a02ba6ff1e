/*
 * Opens a store for each test and gives the test a raw connection and a reader on the same file,
 * each opened at first use and then kept. The first snapshot() needs the store still open, since
 * the reader is opened from it; later calls reuse that reader. Failed comparisons print their
 * records with the text escaped.
 */
#include "store/store_fixture.hpp"

#include <algorithm>

namespace tavlo::store {

void PrintTo(const Group& g, std::ostream* os) {
  *os << "{id=" << ::testing::PrintToString(g.id) << " name=" << ::testing::PrintToString(g.name)
      << " code=" << ::testing::PrintToString(g.code) << " port=" << g.startPort
      << " accent=" << ::testing::PrintToString(g.accent) << "}";
}

}  // namespace tavlo::store

namespace tavlo::testing {

void PrintTo(const Tavlo& t, std::ostream* os) {
  *os << "groups=" << ::testing::PrintToString(t.groups)
      << " assignments=" << ::testing::PrintToString(t.assignments)
      << " notes=" << ::testing::PrintToString(t.notes)
      << " schemes=" << ::testing::PrintToString(t.schemes);
}

}  // namespace tavlo::testing

namespace tavlo::store::testing {

void StoreTest::SetUp() {
  auto opened = Store::Open(dbPath());
  ASSERT_TRUE(opened) << opened.error().message();
  store_.emplace(std::move(*opened));
}

RawDb& StoreTest::raw() {
  if (!raw_) raw_.emplace(dbPath());
  return *raw_;
}

Tavlo StoreTest::snapshot() {
  if (!reader_) {
    auto opened = Reader::Open(store());
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves.
    EXPECT_TRUE(opened) << opened.error().message();
    if (!opened) return {};
    reader_.emplace(std::move(*opened));
  }
  auto t = readTavlo(*reader_);
  EXPECT_TRUE(t) << t.error().message();
  return t ? *t : Tavlo{};
}

Group StoreTest::create(const std::string& name, const std::string& accent) {
  auto made = store().CreateGroup(GroupInput{"", name, "", 8000, accent});
  EXPECT_TRUE(made) << name << ": " << made.error().message();
  return made ? *made : Group{};
}

Tavlo byID(Tavlo t) {
  // Takes the state by value, so the caller's copy keeps its order.
  std::ranges::sort(t.groups, {}, &Group::id);
  return t;
}

}  // namespace tavlo::store::testing
