// The answers endpoints give: JSON bodies and headers, the API's shapes, store errors.
#include "handlers/answers.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>

#include "handlers/groups.hpp"
#include "handlers/snapshot.hpp"
#include "json/json_read.hpp"
#include "support/tavlo_json.hpp"
#include "support/tavlo_value.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::handlers {
namespace {

// The angle brackets in the name are deliberate: bodies built from this group also show that the
// writer escapes them.
const store::Group kGroup{
    .id = "g-0123456789abcdef0123456789abcdef",
    .name = "Web <dev>",
    .code = "WE",
    .startPort = 8080,
    .accent = "#087e91",
};
constexpr std::string_view kGroupJSON =
    R"({"id":"g-0123456789abcdef0123456789abcdef","name":"Web \u003cdev\u003e",)"
    R"("code":"WE","startPort":8080,"accent":"#087e91"})";

TEST(WriteJSON, SetsStatusHeadersAndBodyWithNewline) {
  http::Response res;
  // Both headers start with other values, so the check below fails if writeJSON keeps an earlier
  // one or adds a second line of the same name.
  res.set("Cache-Control", "max-age=60");
  res.set("Content-Type", "text/plain");
  writeJSON(res, 201, kGroup);
  EXPECT_EQ(res.status, 201);
  // Replaced in place, not added.
  EXPECT_EQ(res.headerLines(), "Cache-Control: no-store\r\nContent-Type: application/json; charset=utf-8\r\n");
  EXPECT_EQ(res.body, std::string(kGroupJSON).append(1, '\n'));
}

// writeJSON is called with a different type in most rows, so each row wraps its call in a function
// and the loop needs to know nothing about the type.
TEST(WriteJSON, WritesEachBody) {
  testing::Tavlo full;
  full.groups = {kGroup, store::Group{.id = "custom-1", .name = "b", .code = "B", .startPort = 1,
                                      .accent = "#ABCDEF"}};
  // The keys are out of order on purpose. The expected object lists them by byte value: B (0x42),
  // a (0x61), b (0x62), then ä (C3 A4) before é (C3 A9).
  full.assignments = {{"b", "g2"}, {"a", "g1"}, {"B", "g3"}, {"\xC3\xA9", "g4"}, {"\xC3\xA4", "g5"}};
  full.notes = {{"peer:x", "line\nbreak"}};
  full.schemes = {{"r", "https"}};
  struct Case {
    std::string_view name;
    std::function<void(http::Response&)> write;
    // Without the final newline, which the loop appends.
    std::string want;
  };
  const Case cases[] = {
      {"empty snapshot", [](http::Response& r) { writeJSON(r, 200, testing::Tavlo{}); },
       R"({"groups":[],"assignments":{},"notes":{},"schemes":{}})"},
      {"snapshot", [&](http::Response& r) { writeJSON(r, 200, full); },
       R"({"groups":[)" + std::string(kGroupJSON) +
           R"(,{"id":"custom-1","name":"b","code":"B","startPort":1,"accent":"#ABCDEF"}],)"
           R"("assignments":{"B":"g3","a":"g1","b":"g2","ä":"g5","é":"g4"},)"
           R"("notes":{"peer:x":"line\nbreak"},"schemes":{"r":"https"}})"},
      {"group", [](http::Response& r) { writeJSON(r, 200, kGroup); }, std::string(kGroupJSON)},
      {"error", [](http::Response& r) { writeJSON(r, 400, ErrorBody{"\xE5\x88\x86<"}); },
       "{\"error\":\"\xE5\x88\x86\\u003c\"}"},
      {"status", [](http::Response& r) { writeJSON(r, 200, StatusBody{"ok"}); },
       R"({"status":"ok"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    http::Response res;
    c.write(res);
    EXPECT_EQ(res.body, c.want + "\n");
    EXPECT_TRUE(json::checkSyntax(res.body));
  }
}

// The snapshot written from the store's rows as they are read is the same text as the
// snapshot written from the collected value.
TEST(SnapshotWriter, StreamsTheSameBytesAsTheCollectedSnapshot) {
  // Declared before the store, so it is destroyed after it.
  testing::TempDir dir;
  auto db = store::Store::Open((dir.path() / "tavlo.db").string());
  ASSERT_TRUE(db);
  // The id, code and accent are left empty. Whatever the store returns for them, the test stays
  // valid, because both texts are produced from the same rows and later calls use group->id.
  auto group = db->CreateGroup({.id = "", .name = "Web <dev>", .code = "", .startPort = 8080, .accent = ""});
  ASSERT_TRUE(group);
  ASSERT_TRUE(db->CreateGroup({.id = "", .name = "b", .code = "bb", .startPort = 1, .accent = "#ABCDEF"}));
  ASSERT_TRUE(db->SetAssignment("tcp:80", group->id));
  ASSERT_TRUE(db->SetAssignment("\xC3\xA9", group->id));
  // The note ends in U+2028. No particular spelling of it is demanded here, only that both ways of
  // writing agree and give valid JSON.
  ASSERT_TRUE(db->SetNote("peer:x", "line\nbreak \xE2\x80\xA8"));
  ASSERT_TRUE(db->SetScheme("tcp:80", "https"));

  // The first pass reads a store nothing was written to, which covers the empty collections; the
  // second reads the rows created above.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty store" : "filled store");
    testing::TempDir other;
    auto fresh = store::Store::Open((other.path() / "tavlo.db").string());
    ASSERT_TRUE(fresh);
    auto source = store::Reader::Open(empty ? *fresh : *db);
    ASSERT_TRUE(source);
    std::string streamed;
    // The writer appends to streamed, so the string must outlive both it and the SnapshotWriter.
    json::Writer writer(streamed);
    SnapshotWriter snapshot(writer);
    ASSERT_TRUE(source->ReadSnapshot(snapshot));
    // Comes after the last row and before the text is used: the reader only delivers rows, and the
    // comparison needs the finished document.
    snapshot.finish();
    auto collected = testing::readTavlo(*source);
    ASSERT_TRUE(collected);
    http::Response res;
    writeJSON(res, 200, *collected);
    // writeJSON ends its body with a newline and the streamed text has none, so it is added here.
    EXPECT_EQ(streamed + "\n", res.body);
    EXPECT_TRUE(json::checkSyntax(streamed));
  }
}

// invalidMessage should reach the body for Errc::invalid alone. The other rows pass "unused", so a
// message that leaked into their answer would fail the body comparison.
struct ErrorCase {
  const char* what;
  std::error_code error;
  std::string invalidMessage;
  int status;
  std::string body;
};

TEST(WriteStoreError, AnswersEachClassWithItsStatusAndMessage) {
  const ErrorCase cases[] = {
      {"invalid", store::Errc::invalid, "分组归属无效", 400, "{\"error\":\"分组归属无效\"}\n"},
      {"invalid with the empty message", store::Errc::invalid, "", 400, "{\"error\":\"\"}\n"},
      {"invalid message escaped", store::Errc::invalid, "a<b", 400, "{\"error\":\"a\\u003cb\"}\n"},
      {"conflict", store::Errc::conflict, "unused", 409,
       "{\"error\":\"已有同名分组，请使用其他名称。\"}\n"},
      {"not found", store::Errc::notFound, "unused", 404, "{\"error\":\"分组不存在\"}\n"},
      {"not empty", store::Errc::notEmpty, "unused", 409, "{\"error\":\"栖盒上已经有分组数据\"}\n"},
      {"database", store::sqliteError(SQLITE_IOERR_WRITE), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
      {"constraint", store::sqliteError(SQLITE_CONSTRAINT_UNIQUE), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
      {"random source", std::error_code(EIO, std::system_category()), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
      // The same number in another category is not a store class.
      {"foreign value 1", std::error_code(1, std::generic_category()), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    http::Response res;
    writeStoreError(res, c.error, c.invalidMessage);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.find("Content-Type"), "application/json; charset=utf-8");
  }
}

}  // namespace
}  // namespace tavlo::handlers
