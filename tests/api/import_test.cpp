// Bulk import over HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "api_helpers.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

// Feeds JSON documents to POST /import and checks through the snapshot what was stored. A snapshot
// is itself a valid import body, so one service's export can be sent straight to another. An
// import is accepted only while the store is empty, which is why tests start from a new
// TestService, and why the table of body rules can share one as long as no row stores anything.
constexpr const char* kEmpty = "{\"groups\":[],\"assignments\":{},\"notes\":{},\"schemes\":{}}\n";

TEST(Import, SnapshotOfOneServiceReproducesInAnother) {
  TestService source;
  auto web = source.call("POST", "/groups", R"({"name":"web <1>","code":"w","startPort":8000,"accent":"#ABCDEF"})");
  auto db = source.call("POST", "/groups", R"({"name":"数据库","startPort":5432})");
  ASSERT_EQ(web.status, 201);
  ASSERT_EQ(db.status, 201);
  // Takes the id as 34 characters from the first "g-" in the answer, which holds because the id is
  // the first member.
  const auto webId = web.body.substr(web.body.find("g-"), 34);
  const auto dbId = db.body.substr(db.body.find("g-"), 34);
  source.call("PUT", "/assignments", "{\"ruleKey\":\"tcp:80\",\"groupId\":\"" + webId + "\"}");
  source.call("PUT", "/assignments", "{\"ruleKey\":\"tcp:5432\",\"groupId\":\"" + dbId + "\"}");
  source.call("PUT", "/notes", R"({"key":"peer:nas","text":"客厅的 NAS"})");
  source.call("PUT", "/schemes", R"({"ruleKey":"tcp:80","scheme":"https"})");
  const std::string exported = source.snapshot();

  TestService target;
  auto imported = target.call("POST", "/import", exported);
  EXPECT_EQ(imported.status, 204) << imported.body;
  EXPECT_EQ(imported.body, "");
  // Everything but the schemes, which an import never brings.
  std::string expected = exported;
  // Cuts from the schemes member to the end of the text and closes the object again; this works
  // because schemes is the last member of a snapshot.
  expected.replace(expected.find("\"schemes\":{"), std::string::npos, "\"schemes\":{}}\n");
  EXPECT_EQ(target.snapshot(), expected);

  // Anything stored refuses a second import, and the data stays.
  expectAnswer(target.call("POST", "/import", exported), 409, errorBody("栖盒上已经有分组数据"));
  EXPECT_EQ(target.snapshot(), expected);
}

TEST(Import, BodyRules) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // A scheme of the wrong type fails the parse even though schemes are not imported. In the last
  // row the group id "all" is not acceptable, so the group and the assignment to it are dropped,
  // yet the answer is still 204.
  const Case cases[] = {
      {R"({"schemes":{"r":1}})", 400, "导入数据无法解析"},
      {R"({"groups":{}})", 400, "导入数据无法解析"},
      {R"({"notes":{"peer:a":"x"}} [])", 400, "导入数据无法解析"},
      {"", 400, "导入数据无法解析"},
      {"{}", 204, nullptr},
      {"null", 204, nullptr},
      {R"({"groups":[{"id":"all","name":"x","startPort":1}],"assignments":{"r":"all"}})", 204, nullptr},
  };
  TestService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expectAnswer(service.call("POST", "/import", c.body), c.status, c.message ? errorBody(c.message) : "");
    // Checked after each row: anything stored here would also turn the later 204 rows into 409.
    EXPECT_EQ(service.snapshot(), kEmpty);  // nothing acceptable was sent
  }
}

TEST(Import, OneSchemeIsEnoughToRefuse) {
  TestService service;
  ASSERT_EQ(service.call("PUT", "/schemes", R"({"ruleKey":"r","scheme":"http"})").status, 204);
  expectAnswer(service.call("POST", "/import", R"({"notes":{"peer:a":"x"}})"), 409,
               errorBody("栖盒上已经有分组数据"));
  EXPECT_EQ(service.snapshot(), R"({"groups":[],"assignments":{},"notes":{},"schemes":{"r":"http"}})" "\n");
}

TEST(Import, OfTwoConcurrentImportsOnlyOneStores) {
  TestService service;
  auto body = [](int which) {
    // The digit completes the first block of the id, giving custom-00000000-... and
    // custom-00000001-..., so the two imports differ in id and name.
    return "{\"groups\":[{\"id\":\"custom-0000000" + std::to_string(which) +
           "-0000-0000-0000-000000000000\",\"name\":\"n" + std::to_string(which) + "\",\"startPort\":1}]}";
  };
  // Sized before the threads start, so each one writes its own element and needs no lock; the join
  // makes the results visible here.
  std::vector<int> statuses(2);
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, i] { statuses[i] = service.call("POST", "/import", body(i)).status; });
  }
  for (auto& t : clients) t.join();
  // Either client may win, so the statuses are compared in sorted order.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{204, 409}));
  const auto snapshot = service.snapshot();
  // Each side is true when that name is absent; they differ only if exactly one of the two groups
  // was stored.
  EXPECT_NE(snapshot.find("\"name\":\"n0\"") == std::string::npos,
            snapshot.find("\"name\":\"n1\"") == std::string::npos)
      << snapshot;
}

}  // namespace
}  // namespace tavlo::testing
