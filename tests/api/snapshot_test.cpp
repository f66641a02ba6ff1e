// GET /tavlo answers between commits with the bytes it answered last: every write answered
// before a GET is in it, on any connection, whatever kind of change the write made; HEAD
// answers like GET; a read that failed is read again, not answered again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_helpers.hpp"
#include "support/raw_db.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

// The body of GET /tavlo on `client`'s connection; fails the test unless it is a 200.
std::string snapshotOn(HttpClient& client) {
  auto r = client.request("GET", "/tavlo");
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  return r ? r->body : "";
}

// A group with an assignment and a note, made through the API; the group's id.
std::string seedGroup(const TestService& service) {
  auto created = service.call("POST", "/groups", R"({"name":"web","startPort":8000})");
  EXPECT_EQ(created.status, 201) << created.body;
  const std::string id = created.body.substr(created.body.find("g-"), 34);
  EXPECT_EQ(service.call("PUT", "/assignments", R"({"ruleKey":"tcp:80","groupId":")" + id + R"("})").status, 204);
  EXPECT_EQ(service.call("PUT", "/notes", R"({"key":"peer:nas","text":"kept note"})").status, 204);
  EXPECT_EQ(service.call("PUT", "/schemes", R"({"ruleKey":"tcp:80","scheme":"https"})").status, 204);
  return id;
}

// One connection reads the state (which is then kept), a second one changes it, and the
// next GET on a third connection, and again on the first, shows the change.
TEST(KeptSnapshot, EveryKindOfAnsweredWriteIsInTheNextGetOnAnyConnection) {
  struct Case {
    const char* what;
    bool seeded;  // a group with its entries first, else an empty store
    const char* method;
    std::string target;  // "{id}" stands for the seeded group's id
    std::string body;
    std::vector<std::string> present;  // in the next GET; "{id}" as above
    std::vector<std::string> absent;
  };
  const std::string imported = "custom-00000001-0000-0000-0000-000000000000";
  const Case cases[] = {
      {"a note set", true, "PUT", "/notes", R"({"key":"peer:tv","text":"new note"})", {R"("peer:tv":"new note")"}, {}},
      {"a note cleared", true, "PUT", "/notes", R"({"key":"peer:nas","text":""})", {}, {"peer:nas"}},
      {"a scheme cleared", true, "PUT", "/schemes", R"({"ruleKey":"tcp:80","scheme":""})", {}, {"https"}},
      {"an assignment cleared", true, "DELETE", "/assignments", R"({"ruleKey":"tcp:80"})",
       {R"("assignments":{})", "{id}"}, {}},
      {"a group deleted, its assignment with it", true, "DELETE", "/groups/{id}", "",
       {R"("groups":[])", R"("assignments":{})", "peer:nas"}, {"{id}"}},
      {"an import", false, "POST", "/import",
       R"({"groups":[{"id":")" + imported + R"(","name":"imported","startPort":9000}],)"
           R"("assignments":{"udp:53":")" + imported + R"("},"notes":{"peer:router":"from the import"}})",
       {R"("name":"imported")", R"("udp:53":")" + imported + '"', R"("peer:router":"from the import")"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestService service;
    const std::string id = c.seeded ? seedGroup(service) : "";
    const auto withId = [&](std::string text) {
      if (const auto at = text.find("{id}"); at != std::string::npos) text.replace(at, 4, id);
      return text;
    };
    auto first = service.connect();
    const std::string before = snapshotOn(first);
    EXPECT_EQ(snapshotOn(first), before);  // answered from the kept bytes

    auto writer = service.connect();
    auto written = writer.request(c.method, withId(c.target), c.body);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->status, 204) << written->body;

    auto other = service.connect();
    const std::string after = snapshotOn(other);
    EXPECT_NE(after, before);
    for (const std::string& text : c.present) EXPECT_NE(after.find(withId(text)), std::string::npos) << after;
    for (const std::string& text : c.absent) EXPECT_EQ(after.find(withId(text)), std::string::npos) << after;
    EXPECT_EQ(snapshotOn(first), after);
  }
}

// HEAD answers with the headers GET answers with, whether its answer was kept already
// or read for it after a commit.
TEST(KeptSnapshot, HeadAndGetAgree) {
  TestService service;
  seedGroup(service);
  auto client = service.connect();
  for (const bool headFirst : {false, true}) {
    SCOPED_TRACE(headFirst ? "HEAD first after a commit" : "GET first after a commit");
    ASSERT_EQ(service.call("PUT", "/notes", std::string(R"({"key":"peer:tv","text":")") +
                                                 (headFirst ? "head" : "get") + R"("})")
                  .status,
              204);
    std::optional<ParsedResponse> get;
    std::optional<ParsedResponse> head;
    for (const bool asHead : {headFirst, !headFirst}) {
      ASSERT_TRUE(client.send(HttpClient::buildRequest(asHead ? "HEAD" : "GET", "/tavlo")));
      (asHead ? head : get) = client.readResponse(asHead);
    }
    ASSERT_TRUE(get && head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->body, "");
    EXPECT_NE(get->body.find(headFirst ? R"("peer:tv":"head")" : R"("peer:tv":"get")"), std::string::npos);
    EXPECT_EQ(header(*head, "Content-Length"), std::to_string(get->body.size()));
    for (const char* name : {"Content-Type", "Cache-Control", "Content-Length"}) {
      EXPECT_EQ(header(*head, name), header(*get, name)) << name;
    }
  }
}

// A read that fails is answered 500 and tried again by the next GET, which, once the
// cause is gone, answers the state.
TEST(KeptSnapshot, AFailedReadIsReadAgainNotAnsweredAgain) {
  TestService service;
  seedGroup(service);
  auto client = service.connect();
  snapshotOn(client);
  RawDb db(service.dbFile());
  db.exec("ALTER TABLE schemes RENAME TO schemes_away");
  // A commit of the service's own makes the kept answer stale: the next GET reads.
  ASSERT_EQ(service.call("PUT", "/notes", R"({"key":"peer:tv","text":"after"})").status, 204);
  auto failed = client.request("GET", "/tavlo");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500) << failed->body;
  db.exec("ALTER TABLE schemes_away RENAME TO schemes");
  const std::string after = snapshotOn(client);
  EXPECT_NE(after.find(R"("peer:tv":"after")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("tcp:80":"https")"), std::string::npos) << after;
}

}  // namespace
}  // namespace tavlo::testing
