// The HTTP frame as clients meet it through the whole service: health, the router's
// own answers, and which answers carry the no-store header.
#include <gtest/gtest.h>

#include <string>

#include "api_helpers.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

// Sends requests over HTTP to a TestService created by each test and checks status, body and
// headers together. Single exchanges go through service.call; tests that depend on the connection
// itself hold a client from service.connect and reuse it or send raw bytes. Absent headers are
// asserted too: header() then gives the text "<missing>", while the response's own header() gives
// nullptr.
TEST(Frame, HealthAnswersOkWithoutCaching) {
  TestService service;
  auto r = service.call("GET", "/healthz");
  expectAnswer(r, 200, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(header(r, "Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
  EXPECT_NE(r.header("Date"), nullptr);
  EXPECT_EQ(header(r, "Content-Length"), std::to_string(r.body.size()));
}

struct RouterCase {
  const char* method;
  const char* target;
  int status;
  const char* body;
  const char* allow;     // nullptr: no Allow header
  const char* location;  // nullptr: no Location header
};

TEST(Frame, RouterAnswersCarryNoStore) {
  // Path handling shows in the last rows: //tavlo and /a/../tavlo redirect to the cleaned path
  // with the query kept, while %74 decodes to "t", so /heal%74hz is served as /healthz without a
  // redirect.
  const RouterCase cases[] = {
      {"POST", "/healthz", 405, "Method Not Allowed\n", "GET, HEAD", nullptr},
      {"GET", "/assignments", 405, "Method Not Allowed\n", "DELETE, PUT", nullptr},
      {"GET", "/groups/abc", 405, "Method Not Allowed\n", "DELETE", nullptr},
      {"GET", "/nothing", 404, "404 page not found\n", nullptr, nullptr},
      {"GET", "/tavlo/", 404, "404 page not found\n", nullptr, nullptr},
      {"DELETE", "/groups/", 404, "404 page not found\n", nullptr, nullptr},
      {"GET", "//tavlo", 307, "", nullptr, "/tavlo"},
      {"GET", "/a/../tavlo?x=1", 307, "", nullptr, "/tavlo?x=1"},
      {"GET", "/heal%74hz", 200, "{\"status\":\"ok\"}\n", nullptr, nullptr},
  };
  TestService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = service.call(c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    // The body of a redirect is left open, so the "" in the 307 rows is not an expectation.
    if (c.status != 307) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    EXPECT_EQ(header(r, "Allow"), c.allow ? c.allow : "<missing>");
    EXPECT_EQ(header(r, "Location"), c.location ? c.location : "<missing>");
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST(Frame, HeadOfSnapshotHasLengthButNoBody) {
  TestService service;
  auto client = service.connect();
  ASSERT_TRUE(client.send(HttpClient::buildRequest("HEAD", "/tavlo")));
  // The reader has to know this answers a HEAD: Content-Length announces bytes that never follow,
  // and waiting for them would stall the test.
  auto head = client.readResponse(/*headRequest=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(header(*head, "Content-Length"), std::to_string(service.snapshot().size()));
  // The connection stays usable: no stray body bytes were sent.
  auto next = client.request("GET", "/healthz");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST(Frame, NoContentAnswerHasNoBodyNorType) {
  TestService service;
  auto r = service.call("PUT", "/notes", R"({"key":"peer:a","text":""})");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Content-Type"), nullptr);
  EXPECT_EQ(header(r, "Cache-Control"), "no-store");
}

TEST(Frame, ServerOwnAnswersSkipTheWrapper) {
  TestService service;
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  // The last request carries a header value of 1 << 20 = 1048576 bytes, which is what earns the
  // 431.
  const Case cases[] = {
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
      {"this is not http\r\n\r\n", 400, "400 Bad Request"},
      {"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto client = service.connect();
    // The result of send is not asserted, since a server may refuse an oversized header before
    // taking all of it; the answer read next is what counts.
    client.send(c.raw);
    auto r = client.readResponse();
    ASSERT_TRUE(r);
    expectAnswer(*r, c.status, c.body);
    EXPECT_EQ(r->header("Cache-Control"), nullptr);
  }
}

TEST(Frame, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestService service;
  auto client = service.connect();
  for (int i = 0; i < 5; ++i) {
    // Even rounds (0, 2, 4) write the same scheme and expect 204, odd rounds (1, 3) read and
    // expect 200, so answers with and without a body alternate on the connection.
    auto r = client.request(i % 2 ? "GET" : "PUT", i % 2 ? "/tavlo" : "/schemes",
                            i % 2 ? "" : R"({"ruleKey":"r","scheme":"http"})");
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->status, i % 2 ? 200 : 204);
  }
}

}  // namespace
}  // namespace tavlo::testing
