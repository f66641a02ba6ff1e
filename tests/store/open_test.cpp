// Opening the database file: the tables and settings it gets, and the ways it fails.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/store_fixture.hpp"

namespace tavlo::store::testing {
namespace {

struct Column {
  std::string name, type;
  // notNull is the declared constraint. SQLite does not imply it for a TEXT primary key, so the
  // key columns expect false.
  bool notNull, primaryKey;
};

struct TableShape {
  std::string table;
  std::vector<Column> columns;
};

TEST_F(StoreTest, FreshFileHasTheFourTablesWithTheirColumns) {
  const TableShape shapes[] = {
      {"groups",
       {{"id", "TEXT", false, true},
        {"name", "TEXT", true, false},
        {"code", "TEXT", true, false},
        {"start_port", "INTEGER", true, false},
        {"accent", "TEXT", true, false},
        {"created_at", "TEXT", true, false}}},
      {"assignments", {{"rule_key", "TEXT", false, true}, {"group_id", "TEXT", true, false}}},
      {"notes", {{"note_key", "TEXT", false, true}, {"body", "TEXT", true, false}}},
      {"schemes", {{"rule_key", "TEXT", false, true}, {"scheme", "TEXT", true, false}}},
  };
  // The list must match exactly, so adding a table to the schema means extending this and the
  // shapes above.
  EXPECT_EQ(
      raw().rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
      (std::vector<std::vector<std::string>>{{"assignments"}, {"groups"}, {"notes"}, {"schemes"}}));
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.table);
    // cid, name, type, notnull, dflt_value, pk
    auto info = raw().rows("PRAGMA table_info(" + shape.table + ")");
    // The loop reads both lists at the same index, so their lengths must agree first.
    ASSERT_EQ(info.size(), shape.columns.size());
    for (std::size_t i = 0; i < info.size(); ++i) {
      SCOPED_TRACE(shape.columns[i].name);
      EXPECT_EQ(info[i][1], shape.columns[i].name);
      EXPECT_EQ(info[i][2], shape.columns[i].type);
      EXPECT_EQ(info[i][3], shape.columns[i].notNull ? "1" : "0");
      // pk is the column's place within the primary key, counted from 1, so a key of one column
      // shows as 1.
      EXPECT_EQ(info[i][5], shape.columns[i].primaryKey ? "1" : "0");
    }
  }
}

TEST_F(StoreTest, NamesAreUniqueAndAssignmentsCascadeFromGroups) {
  // id, seq, table, from, to, on_update, on_delete, match
  auto keys = raw().rows("PRAGMA foreign_key_list(assignments)");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0][2], "groups");
  EXPECT_EQ(keys[0][3], "group_id");
  EXPECT_EQ(keys[0][4], "id");
  // SQLite stores this rule in the file but applies it only on connections that turn foreign keys
  // on.
  EXPECT_EQ(keys[0][6], "CASCADE");
  for (const char* table : {"notes", "schemes", "groups"}) {
    EXPECT_TRUE(raw().rows(std::string("PRAGMA foreign_key_list(") + table + ")").empty()) << table;
  }
  // The UNIQUE column constraint shows as an automatic index of origin "u" on name.
  auto unique = raw().rows(
      "SELECT ii.name FROM pragma_index_list('groups') AS il, pragma_index_info(il.name) AS ii "
      "WHERE il.origin = 'u' AND il.\"unique\" = 1");
  EXPECT_EQ(unique, (std::vector<std::vector<std::string>>{{"name"}}));
}

// The journal mode is stored in the file, so the raw connection reports what the store set.
TEST_F(StoreTest, FileIsInWriteAheadMode) {
  EXPECT_EQ(raw().rows("PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_TRUE(std::filesystem::exists(dbPath() + "-wal"));
}

TEST_F(StoreTest, ReopeningKeepsEveryRow) {
  Group g = create("Web");
  ASSERT_TRUE(store().SetAssignment("rule-1", g.id));
  ASSERT_TRUE(store().SetScheme("rule-1", "https"));
  ASSERT_TRUE(store().SetNote("peer:box", "in the attic"));
  const auto before = snapshot();
  // Close returns an error that tests false on success.
  ASSERT_FALSE(store().Close());
  store_.reset();

  auto again = Store::Open(dbPath());
  ASSERT_TRUE(again) << again.error().message();
  // Read through the reopened store: snapshot() would use the reader it opened before the close.
  auto after = readTavlo(*again);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, before);
  EXPECT_EQ(after->groups.size(), 1u);
}

// Schemes and notes have no foreign key to groups, so the scheme of rule a survives while its
// assignment goes.
TEST_F(StoreTest, DeletingAGroupRemovesItsAssignmentsOnly) {
  Group keep = create("Keep");
  Group gone = create("Gone");
  ASSERT_TRUE(store().SetAssignment("a", gone.id));
  ASSERT_TRUE(store().SetAssignment("b", keep.id));
  ASSERT_TRUE(store().SetScheme("a", "http"));
  ASSERT_TRUE(store().SetNote("target:a", "x"));
  ASSERT_TRUE(store().DeleteGroup(gone.id));
  auto t = snapshot();
  EXPECT_EQ(t.assignments, (text::TextMap{{"b", keep.id}}));
  EXPECT_EQ(t.schemes, (text::TextMap{{"a", "http"}}));
  EXPECT_EQ(t.notes, (text::TextMap{{"target:a", "x"}}));
}

// store_ still holds the object after Close, so these calls reach a closed store and have to
// report an error.
TEST_F(StoreTest, OperationsAfterCloseFailInsteadOfCrashing) {
  ASSERT_FALSE(store().Close());
  auto t = readTavlo(store());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().category(), sqliteCategory());
  EXPECT_FALSE(store().SetScheme("r", "http"));
}

struct OpenFailure {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture anything and get the directory
  // passed in.
  std::string (*prepare)(const std::filesystem::path& dir);
  int primaryCode;
};

TEST(StoreOpen, FailsWithTheDatabaseErrorText) {
  const OpenFailure cases[] = {
      {"missing directory",
       [](const std::filesystem::path& dir) { return (dir / "absent" / "tavlo.db").string(); },
       SQLITE_CANTOPEN},
      {"path is a directory", [](const std::filesystem::path& dir) { return dir.string(); },
       SQLITE_CANTOPEN},
      {"not a database",
       [](const std::filesystem::path& dir) {
         auto path = dir / "text.db";
         // The temporary stream is closed at the end of this statement, so the bytes are in the
         // file before the store opens it.
         std::ofstream(path) << std::string(4096, 'x');
         return path.string();
       },
       SQLITE_NOTADB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavlo::testing::TempDir dir;
    auto opened = Store::Open(c.prepare(dir.path()));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().category(), sqliteCategory());
    // The value may be an extended code, whose low byte is the primary one: SQLITE_CANTOPEN_ISDIR
    // is 526, and 526 & 0xff is 14, SQLITE_CANTOPEN.
    EXPECT_EQ(opened.error().value() & 0xff, c.primaryCode);
    EXPECT_EQ(opened.error().message(), sqlite3_errstr(c.primaryCode));
  }
}

TEST(StoreOpen, PathStartingWithFileIsAPlainFileName) {
  tavlo::testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The name has to begin with "file:" and so must stay relative; the working directory is changed
  // instead.
  std::filesystem::current_path(dir.path());
  // As a URI this would open read-only and could not create the file.
  const std::string name = "file:plain.db?mode=ro";
  auto opened = Store::Open(name);
  // The working directory belongs to the whole process, so it is restored before the assertions,
  // which could return early.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(opened) << opened.error().message();
  // SQLite fixed the full path when opening, so the write still reaches the temporary directory.
  EXPECT_TRUE(opened->CreateGroup(GroupInput{"", "A", "", 1, ""}));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / name));
}

}  // namespace
}  // namespace tavlo::store::testing
