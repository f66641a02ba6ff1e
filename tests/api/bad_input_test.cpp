// Every endpoint that reads a body, fed bodies it cannot use: each is answered with the
// endpoint's exact message and leaves the stored data as it was.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "api_helpers.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

constexpr std::size_t kMiB = 1 << 20;
const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD, what a bad byte reads as
const std::string kUnknownId = "g-0123456789abcdef0123456789abcdef";

struct Answer {
  int status;
  std::string body;  // "" for 204
};

Answer error(int status, std::string_view message) { return {status, errorBody(message)}; }

// A body that only some endpoint can be fed (its member names), with its answer.
struct RouteProbe {
  const char* label;
  std::string body;
  Answer answer;
};

struct Route {
  const char* method;
  const char* target;
  const char* parseMessage;
  Answer emptyRecord;  // the answer to `null`, which reads as a record with nothing set
  std::vector<RouteProbe> probes;
};

// A store holding one of everything, each keyed by a text that holds U+FFFD, so that a
// request carrying an invalid byte in the same place names the same entry.
struct Seeded {
  std::string groupId;
};

Seeded seed(const TestService& service) {
  auto created = service.call("POST", "/groups", "{\"name\":\"" + kReplacement + "\",\"startPort\":1}");
  EXPECT_EQ(created.status, 201) << created.body;
  Seeded seeded{created.body.substr(created.body.find("g-"), 34)};
  for (auto [method, target, body] : {
           std::tuple{"PUT", "/assignments", "{\"ruleKey\":\"r" + kReplacement + "\",\"groupId\":\"" + seeded.groupId + "\"}"},
           std::tuple{"PUT", "/schemes", "{\"ruleKey\":\"r" + kReplacement + "\",\"scheme\":\"https\"}"},
           std::tuple{"PUT", "/notes", "{\"key\":\"peer:" + kReplacement + "\",\"text\":\"n\"}"},
       }) {
    EXPECT_EQ(service.call(method, target, body).status, 204) << target;
  }
  return seeded;
}

// The routes with their answers; probes of their own only over a seeded store, whose
// entries the invalid-UTF-8 probes name again without changing them.
std::vector<Route> routes(const Seeded* seededStore) {
  const bool storeEmpty = seededStore == nullptr;
  const Seeded seeded = storeEmpty ? Seeded{kUnknownId} : *seededStore;
  const std::string badByte = "\xff";
  std::vector<Route> table{
      {"POST", "/groups", "分组数据无法解析", error(400, "分组需要名称和 1 到 65535 的起始端口"),
       {
           {"start port as text", R"({"name":"a","startPort":"80"})", error(400, "分组数据无法解析")},
           {"start port with a fraction", R"({"name":"a","startPort":80.5})", error(400, "分组数据无法解析")},
           {"start port past int64", R"({"name":"a","startPort":9223372036854775808})", error(400, "分组数据无法解析")},
           {"name as number", R"({"name":5,"startPort":1})", error(400, "分组数据无法解析")},
           {"accent as array", R"({"name":"a","startPort":1,"accent":[]})", error(400, "分组数据无法解析")},
           // The bad byte reads as U+FFFD, the name of the stored group.
           {"invalid UTF-8 in the name", "{\"name\":\"" + badByte + "\",\"startPort\":1}",
            error(409, "已有同名分组，请使用其他名称。")},
       }},
      {"PUT", "/assignments", "分组归属无法解析", error(400, "分组归属无效"),
       {
           {"rule key as number", R"({"ruleKey":1,"groupId":"x"})", error(400, "分组归属无法解析")},
           {"group id as object", R"({"ruleKey":"r","groupId":{}})", error(400, "分组归属无法解析")},
           // Moves the stored rule key to the group it already has: nothing changes.
           {"invalid UTF-8 in the rule key",
            "{\"ruleKey\":\"r" + badByte + "\",\"groupId\":\"" + seeded.groupId + "\"}", {204, ""}},
           {"invalid UTF-8 in the group id", "{\"ruleKey\":\"r\",\"groupId\":\"" + kUnknownId + badByte + "\"}",
            error(400, "分组归属无效")},
       }},
      {"DELETE", "/assignments", "分组归属无法解析", error(400, "分组归属无效"),
       {
           {"rule key as truth value", R"({"ruleKey":true})", error(400, "分组归属无法解析")},
           // 101 bad bytes are 303 bytes once replaced: past the 300-byte key limit.
           {"invalid UTF-8 past the key limit", "{\"ruleKey\":\"" + std::string(101, '\xff') + "\"}",
            error(400, "分组归属无效")},
       }},
      {"PUT", "/schemes", "访问方式无法解析", error(400, "访问方式只能是 HTTP 或 HTTPS"),
       {
           {"scheme as truth value", R"({"ruleKey":"r","scheme":true})", error(400, "访问方式无法解析")},
           {"rule key as array", R"({"ruleKey":["r"],"scheme":"http"})", error(400, "访问方式无法解析")},
           {"invalid UTF-8 in the rule key", "{\"ruleKey\":\"r" + badByte + "\",\"scheme\":\"https\"}", {204, ""}},
           {"invalid UTF-8 in the scheme", "{\"ruleKey\":\"r\",\"scheme\":\"http" + badByte + "\"}",
            error(400, "访问方式只能是 HTTP 或 HTTPS")},
       }},
      {"PUT", "/notes", "设备备注无法解析", error(400, "设备备注无效"),
       {
           {"text as object", R"({"key":"peer:a","text":{}})", error(400, "设备备注无法解析")},
           {"key as number", R"({"key":7,"text":"x"})", error(400, "设备备注无法解析")},
           {"invalid UTF-8 in the key", "{\"key\":\"peer:" + badByte + "\",\"text\":\"n\"}", {204, ""}},
           // 201 bad bytes are 201 characters once replaced: one past the note limit.
           {"invalid UTF-8 past the note limit", "{\"key\":\"peer:a\",\"text\":\"" + std::string(201, '\xff') + "\"}",
            error(400, "设备备注无效")},
       }},
      {"POST", "/import", "导入数据无法解析", storeEmpty ? Answer{204, ""} : error(409, "栖盒上已经有分组数据"),
       {
           {"groups as object", R"({"groups":{}})", error(400, "导入数据无法解析")},
           {"group as number", R"({"groups":[1]})", error(400, "导入数据无法解析")},
           {"group start port as text", R"({"groups":[{"id":"","startPort":"1"}]})", error(400, "导入数据无法解析")},
           {"assignments as array", R"({"assignments":[]})", error(400, "导入数据无法解析")},
           {"note text as number", R"({"notes":{"peer:a":1}})", error(400, "导入数据无法解析")},
           {"scheme as number", R"({"schemes":{"r":1}})", error(400, "导入数据无法解析")},
           {"invalid UTF-8 in a group name", "{\"groups\":[{\"id\":\"" + kUnknownId + "\",\"name\":\"" + badByte +
                                                 "\",\"startPort\":1}]}",
            error(409, "栖盒上已经有分组数据")},
       }},
  };
  if (storeEmpty) {
    for (auto& route : table) route.probes.clear();
  }
  return table;
}

enum class Outcome { parseError, emptyRecord };

struct CommonProbe {
  const char* label;
  std::string body;
  Outcome outcome;
};

std::vector<CommonProbe> commonProbes() {
  const std::string cutObject = R"({"name":"a","key":"peer:a","ruleKey":"r")";
  return {
      {"empty body", "", Outcome::parseError},
      {"white space only", " \t\r\n ", Outcome::parseError},
      {"null", "null", Outcome::emptyRecord},
      {"null between white space", "\r\n null \t", Outcome::emptyRecord},
      {"empty array", "[]", Outcome::parseError},
      {"array of an object", "[{}]", Outcome::parseError},
      {"number", "42", Outcome::parseError},
      {"text", "\"x\"", Outcome::parseError},
      {"truth value", "true", Outcome::parseError},
      {"lone brace", "{", Outcome::parseError},
      {"object cut short", cutObject, Outcome::parseError},
      {"text cut short", R"({"name":"ab)", Outcome::parseError},
      {"two objects", "{}{}", Outcome::parseError},
      {"object then stray text", "{} x", Outcome::parseError},
      {"two nulls", "null null", Outcome::parseError},
      {"trailing comma", R"({"name":"a",})", Outcome::parseError},
      {"bad byte outside strings", "{\xff}", Outcome::parseError},
      // Only the first mebibyte is read: a value cut there is unparseable, while one that
      // ends within it, followed by white space up to the cut, reads as if alone.
      {"2 MiB value", "{\"name\":\"" + std::string(2 * kMiB, 'a') + "\"}", Outcome::parseError},
      {"null then 2 MiB of blanks", "null" + std::string(2 * kMiB, ' '), Outcome::emptyRecord},
  };
}

void sweep(const TestService& service, const std::vector<Route>& table) {
  const std::string before = service.snapshot();
  for (const auto& route : table) {
    std::vector<RouteProbe> probes = route.probes;
    for (const auto& common : commonProbes()) {
      probes.push_back({common.label, common.body,
                        common.outcome == Outcome::parseError ? error(400, route.parseMessage) : route.emptyRecord});
    }
    for (const auto& probe : probes) {
      SCOPED_TRACE(std::string(route.method) + " " + route.target + ": " + probe.label);
      auto r = service.call(route.method, route.target, probe.body);
      expectAnswer(r, probe.answer.status, probe.answer.body);
      EXPECT_EQ(service.snapshot(), before);
    }
  }
}

TEST(BadInput, EveryBodyReadingEndpointRefusesWhatItCannotUse) {
  TestService service;
  const Seeded seeded = seed(service);
  sweep(service, routes(&seeded));
}

TEST(BadInput, EmptyStoreAnswersTheSameExceptThatAnEmptyImportSucceeds) {
  TestService service;
  sweep(service, routes(nullptr));
}

// Endpoints that read no body answer as usual, and the unread bytes, even when they
// look like a request, are never taken for the next request on the connection.
TEST(BadInput, BodiesOfEndpointsThatReadNoneAreIgnored) {
  TestService service;
  const Seeded seeded = seed(service);
  const std::string snapshot = service.snapshot();
  const std::string junk = "{\"x\":[" + HttpClient::buildRequest("POST", "/groups", R"({"name":"smuggled","startPort":1})");
  const struct {
    const char* method;
    std::string target;
    Answer answer;
  } cases[] = {
      {"GET", "/healthz", {200, "{\"status\":\"ok\"}\n"}},
      {"GET", "/tavlo", {200, snapshot}},
      {"DELETE", "/groups/" + kUnknownId, error(404, "分组不存在")},
      {"DELETE", "/groups/all", error(404, "分组不存在")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto client = service.connect();
    auto r = client.request(c.method, c.target, junk);
    ASSERT_TRUE(r);
    expectAnswer(*r, c.answer.status, c.answer.body);
    auto next = client.request("GET", "/healthz");
    ASSERT_TRUE(next);
    expectAnswer(*next, 200, "{\"status\":\"ok\"}\n");
    EXPECT_EQ(service.snapshot(), snapshot);
  }
  // Deleting with a junk body deletes, and only the named group.
  auto r = service.call("DELETE", "/groups/" + seeded.groupId, junk);
  expectAnswer(r, 204, "");
  EXPECT_EQ(service.snapshot().find(seeded.groupId), std::string::npos);
  EXPECT_EQ(service.snapshot().find("smuggled"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::testing
