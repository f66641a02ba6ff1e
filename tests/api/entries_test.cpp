// Assignments, schemes and notes over HTTP: every success and error row.
#include <gtest/gtest.h>

#include <string>

#include "api_helpers.hpp"
#include "support/repeat.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

// One request and the exact answer it must get; `run` wraps `message` in the JSON error body, and
// nullptr stands for an empty body.
struct Case {
  const char* method;
  const char* target;
  std::string body;
  int status;
  const char* message;  // nullptr for 204
};

// Each test gets a fixture of its own, so a fresh service whose one group gives assignments a
// valid target.
class Entries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = service.call("POST", "/groups", R"({"name":"g","startPort":1})");
    ASSERT_EQ(r.status, 201);
    // An id is "g-" and 32 more characters, 34 in all. The group's name "g" is followed by a
    // quote, so the search can't stop there. The assertion above ends SetUp first on a refusal,
    // whose body may hold no id to cut out.
    id = r.body.substr(r.body.find("g-"), 34);
  }
  void run(const Case& c) {
    // Table rows share the same assertion lines, so only this trace tells which request failed.
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    auto r = service.call(c.method, c.target, c.body);
    expectAnswer(r, c.status, c.message ? errorBody(c.message) : "");
  }
  TestService service;
  std::string id;
};

TEST_F(Entries, AssignmentRows) {
  const std::string unknown = "g-0123456789abcdef0123456789abcdef";
  // The rows run in order on one store: r1 and r2 are assigned, later rows try to spoil r1, and r2
  // is removed. Member names match in any case, "a\\tb" reaches the service as a JSON escape for a
  // tab, and deleting a key never assigned still answers 204.
  const Case cases[] = {
      {"PUT", "/assignments", "{\"ruleKey\":\"r1\",\"groupId\":\"" + id + "\"}", 204, nullptr},
      {"PUT", "/assignments", "{\"RULEKEY\":\"r2\",\"GroupID\":\"" + id + "\"}", 204, nullptr},
      {"PUT", "/assignments", "{\"ruleKey\":\"r1\",\"groupId\":\"" + unknown + "\"}", 404, "分组不存在"},
      {"PUT", "/assignments", R"({"ruleKey":"r1","groupId":"all"})", 400, "分组归属无效"},
      {"PUT", "/assignments", "{\"ruleKey\":\"\",\"groupId\":\"" + id + "\"}", 400, "分组归属无效"},
      {"PUT", "/assignments", "{\"ruleKey\":\"a\\tb\",\"groupId\":\"" + id + "\"}", 400, "分组归属无效"},
      {"PUT", "/assignments", R"({"ruleKey":1})", 400, "分组归属无法解析"},
      {"PUT", "/assignments", "not json", 400, "分组归属无法解析"},
      {"DELETE", "/assignments", R"({"ruleKey":"r2"})", 204, nullptr},
      {"DELETE", "/assignments", R"({"ruleKey":"never"})", 204, nullptr},
      {"DELETE", "/assignments", R"({"ruleKey":""})", 400, "分组归属无效"},
      {"DELETE", "/assignments", "", 400, "分组归属无法解析"},
  };
  for (const auto& c : cases) run(c);
  // The closing brace right after r1 proves that r2 is gone and that the refused rows left r1 in
  // its group.
  EXPECT_EQ(service.snapshot().find("\"assignments\":{\"r1\":\"" + id + "\"}") != std::string::npos, true)
      << service.snapshot();
}

TEST_F(Entries, AssignmentMovesToAnotherGroup) {
  auto other = service.call("POST", "/groups", R"({"name":"h","startPort":2})");
  const std::string otherId = other.body.substr(other.body.find("g-"), 34);
  run({"PUT", "/assignments", "{\"ruleKey\":\"r\",\"groupId\":\"" + id + "\"}", 204, nullptr});
  run({"PUT", "/assignments", "{\"ruleKey\":\"r\",\"groupId\":\"" + otherId + "\"}", 204, nullptr});
  // A single entry between the braces shows that the second PUT replaced the first.
  EXPECT_NE(service.snapshot().find("\"assignments\":{\"r\":\"" + otherId + "\"}"), std::string::npos);
}

TEST_F(Entries, SchemeRows) {
  // An empty scheme clears the entry: s is set and then removed, while "none" had nothing to
  // remove. Values are matched exactly, so "HTTP" and " http" are refused, and r keeps https.
  const Case cases[] = {
      {"PUT", "/schemes", R"({"ruleKey":"r","scheme":"https"})", 204, nullptr},
      {"PUT", "/schemes", R"({"ruleKey":"s","scheme":"http"})", 204, nullptr},
      {"PUT", "/schemes", R"({"ruleKey":"s","scheme":""})", 204, nullptr},
      {"PUT", "/schemes", R"({"ruleKey":"none","scheme":""})", 204, nullptr},
      {"PUT", "/schemes", R"({"ruleKey":"r","scheme":"HTTP"})", 400, "访问方式只能是 HTTP 或 HTTPS"},
      {"PUT", "/schemes", R"({"ruleKey":"r","scheme":" http"})", 400, "访问方式只能是 HTTP 或 HTTPS"},
      {"PUT", "/schemes", R"({"ruleKey":"","scheme":"http"})", 400, "访问方式只能是 HTTP 或 HTTPS"},
      {"PUT", "/schemes", R"({"ruleKey":"r","scheme":null,"x":[})", 400, "访问方式无法解析"},
  };
  for (const auto& c : cases) run(c);
  // A scheme needs no assignment.
  EXPECT_EQ(service.snapshot().substr(service.snapshot().find("\"schemes\"")),
            "\"schemes\":{\"r\":\"https\"}}\n");
}

TEST_F(Entries, NoteRows) {
  // The limit counts characters, not bytes: 200 of these take 600 bytes and pass, 201 fail. Text
  // is trimmed first, so blank text leaves no entry. The key's prefix is case-sensitive and needs
  // something after it.
  const Case cases[] = {
      {"PUT", "/notes", R"({"key":"peer:a","text":"  hello  "})", 204, nullptr},
      {"PUT", "/notes", "{\"key\":\"target:b\",\"text\":\"" + repeat("中", 200) + "\"}", 204, nullptr},
      {"PUT", "/notes", "{\"key\":\"target:c\",\"text\":\"" + repeat("中", 201) + "\"}", 400, "设备备注无效"},
      {"PUT", "/notes", R"({"key":"peer:gone","text":"   "})", 204, nullptr},
      {"PUT", "/notes", R"({"key":"Peer:a","text":"x"})", 400, "设备备注无效"},
      {"PUT", "/notes", R"({"key":"peer:","text":"x"})", 400, "设备备注无效"},
      {"PUT", "/notes", R"({"key":"device:a","text":"x"})", 400, "设备备注无效"},
      {"PUT", "/notes", R"({"key":"peer:a","text":5})", 400, "设备备注无法解析"},
  };
  for (const auto& c : cases) run(c);
  // Comparing through the end of the snapshot also shows that no refused or blank note was stored
  // and that peer:a kept its text.
  EXPECT_EQ(service.snapshot().substr(service.snapshot().find("\"notes\"")),
            "\"notes\":{\"peer:a\":\"hello\",\"target:b\":\"" + repeat("中", 200) +
                "\"},\"schemes\":{}}\n");
}

}  // namespace
}  // namespace tavlo::testing
