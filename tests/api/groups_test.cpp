// Creating and deleting groups over HTTP.
#include <gtest/gtest.h>

#include <string>

#include "api_helpers.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

// Creates and deletes groups through the API, comparing each answer with the exact text expected
// and then with the service's snapshot, so that a refused request is also shown to have stored
// nothing. Ids are chosen by the service, so tests that need one take it from the creation answer
// with member(). The four messages are compared byte for byte through errorBody, and changing one
// in the service means changing it here.
constexpr const char* kParse = "分组数据无法解析";
constexpr const char* kInvalid = "分组需要名称和 1 到 65535 的起始端口";
constexpr const char* kConflict = "已有同名分组，请使用其他名称。";
constexpr const char* kNotFound = "分组不存在";

// The value of a string member in a compact JSON object (no escapes in the value).
std::string member(const std::string& json, const std::string& name) {
  // Searching with the quotes and colon included keeps a value that happens to equal the name from
  // matching.
  auto at = json.find("\"" + name + "\":\"");
  if (at == std::string::npos) return "";
  // The 4 covers the two quotes around the name, the colon and the value's opening quote: for "id"
  // the match is 6 characters long, 2 + 4.
  at += name.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

TEST(Groups, CreatedGroupIsAnsweredAsTheSnapshotListsIt) {
  TestService service;
  // The name is sent with spaces around it and no code or accent: the answer must hold the trimmed
  // "Web", the code "WE" and a default accent.
  auto created = service.call("POST", "/groups",
                              R"({"id":"g-00000000000000000000000000000000","name":"  Web  ","startPort":8000})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(header(created, "Content-Type"), "application/json; charset=utf-8");
  const std::string id = member(created.body, "id");
  // "g-" and 32 more characters.
  EXPECT_EQ(id.size(), 34u);
  EXPECT_NE(id, "g-00000000000000000000000000000000");  // a sent id has no effect
  EXPECT_EQ(created.body, "{\"id\":\"" + id +
                              R"(","name":"Web","code":"WE","startPort":8000,"accent":"#087e91"})"
                              "\n");
  // The answer ends in a newline, which must go before the object can stand inside the snapshot's
  // array.
  auto body = created.body;
  body.pop_back();
  EXPECT_EQ(service.snapshot(), "{\"groups\":[" + body + R"(],"assignments":{},"notes":{},"schemes":{}})" "\n");
}

TEST(Groups, CreateErrorsAnswerExactMessages) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  };
  // Two kinds of refusal: a wrong JSON type, a fraction or anything after the object fails as
  // unparsable, while a well-formed record with a blank name or a port outside 1 to 65535 fails as
  // invalid.
  const Case cases[] = {
      {"", 400, kParse},
      {"[]", 400, kParse},
      {R"({"name":"a","startPort":"80"})", 400, kParse},
      {R"({"name":"a","startPort":80.5})", 400, kParse},
      {R"({"name":"a","startPort":80} {})", 400, kParse},
      {R"({"name":"   ","startPort":80})", 400, kInvalid},
      {R"({"name":"a","startPort":0})", 400, kInvalid},
      {R"({"name":"a","startPort":65536})", 400, kInvalid},
      {"null", 400, kInvalid},  // an empty record: no name
  };
  // One service takes all the rows, so the single snapshot check after the loop covers every
  // refusal.
  TestService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    expectAnswer(service.call("POST", "/groups", c.body), c.status, errorBody(c.message));
  }
  EXPECT_EQ(service.snapshot(), "{\"groups\":[],\"assignments\":{},\"notes\":{},\"schemes\":{}}\n");
}

TEST(Groups, RepeatedNameConflictsAndCaseDiffersIsFine) {
  TestService service;
  EXPECT_EQ(service.call("POST", "/groups", R"({"name":"db","startPort":5432})").status, 201);
  const auto before = service.snapshot();
  // " db " is trimmed before the comparison, and the port differs from the first group's, so the
  // name alone causes the conflict.
  expectAnswer(service.call("POST", "/groups", R"({"name":" db ","startPort":1})"), 409,
               errorBody(kConflict));
  EXPECT_EQ(service.snapshot(), before);
  EXPECT_EQ(service.call("POST", "/groups", R"({"name":"DB","startPort":1})").status, 201);
}

TEST(Groups, NameIsEscapedInAnswers) {
  TestService service;
  auto r = service.call("POST", "/groups", R"({"name":"<b>&","startPort":1})");
  ASSERT_EQ(r.status, 201);
  EXPECT_NE(r.body.find(R"("name":"\u003cb\u003e\u0026")"), std::string::npos) << r.body;
  EXPECT_NE(service.snapshot().find(R"(\u003cb\u003e\u0026)"), std::string::npos);
}

TEST(Groups, DeleteTwiceThenNotFoundAndMalformedIdsAreNotFound) {
  TestService service;
  auto created = service.call("POST", "/groups", R"({"name":"x","startPort":1})");
  const std::string id = member(created.body, "id");
  ASSERT_EQ(service.call("PUT", "/assignments", "{\"ruleKey\":\"r1\",\"groupId\":\"" + id + "\"}").status, 204);
  ASSERT_EQ(service.call("PUT", "/notes", R"({"key":"peer:p","text":"n"})").status, 204);

  auto first = service.call("DELETE", "/groups/" + id);
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.body, "");
  expectAnswer(service.call("DELETE", "/groups/" + id), 404, errorBody(kNotFound));
  expectAnswer(service.call("DELETE", "/groups/all"), 404, errorBody(kNotFound));
  // %20 decodes to a space; an id of the wrong form gets the same 404 as an unknown one, not a
  // 400.
  expectAnswer(service.call("DELETE", "/groups/g-%20"), 404, errorBody(kNotFound));
  // The assignment went with its group; the note stayed.
  EXPECT_EQ(service.snapshot(),
            R"({"groups":[],"assignments":{},"notes":{"peer:p":"n"},"schemes":{}})" "\n");
}

TEST(Groups, DeleteWithABodyKeepsTheConnectionUsable) {
  TestService service;
  auto client = service.connect();
  // Body bytes left unread on the connection would be taken for the start of the next request,
  // which the health check below would reveal.
  auto r = client.request("DELETE", "/groups/all", R"({"ignored":true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  auto next = client.request("GET", "/healthz");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

}  // namespace
}  // namespace tavlo::testing
