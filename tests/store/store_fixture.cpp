#include "store/store_fixture.hpp"

#include <algorithm>

namespace tavlo::store {

void PrintTo(const Group& g, std::ostream* os) {
  *os << "{id=" << ::testing::PrintToString(g.id) << " name=" << ::testing::PrintToString(g.name)
      << " code=" << ::testing::PrintToString(g.code) << " port=" << g.startPort
      << " accent=" << ::testing::PrintToString(g.accent) << "}";
}

void PrintTo(const store::Tavlo& t, std::ostream* os) {
  *os << "groups=" << ::testing::PrintToString(t.groups)
      << " assignments=" << ::testing::PrintToString(t.assignments)
      << " notes=" << ::testing::PrintToString(t.notes)
      << " schemes=" << ::testing::PrintToString(t.schemes);
}

}  // namespace tavlo::store

namespace tavlo::store::testing {

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "raw open failed: " << sqlite3_errmsg(db_);
  }
  sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (message ? message : "?");
  }
  sqlite3_free(message);
}

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return out;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, i)) : "");
    }
    out.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return out;
}

std::int64_t RawDb::count(const std::string& table) {
  auto result = rows("SELECT COUNT(*) FROM " + table);
  return result.size() == 1 ? std::stoll(result[0][0]) : -1;
}

void StoreTest::SetUp() {
  auto opened = Store::Open(dbPath());
  ASSERT_TRUE(opened) << opened.error().message();
  store_.emplace(std::move(*opened));
}

RawDb& StoreTest::raw() {
  if (!raw_) raw_.emplace(dbPath());
  return *raw_;
}

store::Tavlo StoreTest::snapshot() {
  auto t = store().Tavlo();
  EXPECT_TRUE(t) << t.error().message();
  return t ? *t : store::Tavlo{};
}

Group StoreTest::create(const std::string& name, const std::string& accent) {
  auto made = store().CreateGroup(GroupInput{"", name, "", 8000, accent});
  EXPECT_TRUE(made) << name << ": " << made.error().message();
  return made ? *made : Group{};
}

store::Tavlo byID(store::Tavlo t) {
  std::ranges::sort(t.groups, {}, &Group::id);
  return t;
}

}  // namespace tavlo::store::testing
