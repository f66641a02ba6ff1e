// Connection handling over a real socket: persistence, pipelining, framing of answers,
// and the requests the server answers without its handler.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "recording_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::HttpClient;
using tavlo::testing::ParsedResponse;
using tavlo::testing::RecordingServer;

// Lets the tables state an absent header as "(none)". A header that is present but empty gives an
// empty string, so the two stay distinct.
std::string headerOr(const ParsedResponse& res, std::string_view name, std::string fallback = "(none)") {
  const std::string* value = res.header(name);
  return value ? *value : fallback;
}

// HTTP/1.1 persists by default, so its answers need no Connection header. HTTP/1.0 closes by
// default, so the server has to confirm keep-alive, whatever letter case the client used.
TEST(ServerConnection, KeepsConnectionsOpenAcrossRequests) {
  struct Case {
    const char* name;
    const char* version;
    const char* connectionHeader;  // sent with each request, or nullptr
    const char* answeredConnection;  // the Connection header expected in answers
  } cases[] = {
      {"HTTP/1.1 by default", "HTTP/1.1", nullptr, "(none)"},
      {"HTTP/1.1 asking for it", "HTTP/1.1", "keep-alive", "(none)"},
      {"HTTP/1.0 asking for it", "HTTP/1.0", "keep-alive", "keep-alive"},
      {"HTTP/1.0 asking in other letter case", "HTTP/1.0", "Keep-Alive", "keep-alive"},
  };
  RecordingServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = server.connect();
    for (int i = 0; i < 3; ++i) {
      std::string target = "/req" + std::to_string(i);
      std::string raw = std::string("GET ") + target + " " + c.version + "\r\nHost: x\r\n";
      if (c.connectionHeader) raw += std::string("Connection: ") + c.connectionHeader + "\r\n";
      ASSERT_TRUE(client.send(raw + "\r\n"));
      auto res = client.readResponse();
      ASSERT_TRUE(res.has_value()) << "request " << i;
      // The answer's version is the server's own and stays HTTP/1.1 even for the HTTP/1.0 cases.
      EXPECT_EQ(res->version, "HTTP/1.1");
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, "GET " + target + " 0");
      EXPECT_EQ(headerOr(*res, "Connection"), c.answeredConnection);
    }
    // Three answers show reuse. This last check shows that the connection also stays open while
    // idle after the third.
    EXPECT_FALSE(client.closedByPeer(100ms));
  }
}

// The close option has to be found inside a comma-separated list and in any letter case, as in
// "foo, Close". The HTTP/1.0 case also leaves out Host, which that version permits.
TEST(ServerConnection, ClosesWhenTheClientDoesNotKeepAlive) {
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"HTTP/1.1 with Connection: close", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.1 with close among other tokens", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: foo, Close\r\n\r\n"},
      {"HTTP/1.0 without keep-alive", "GET /a HTTP/1.0\r\n\r\n"},
  };
  RecordingServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = server.connect();
    ASSERT_TRUE(client.send(c.raw));
    auto res = client.readResponse();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, "GET /a 0");
    EXPECT_EQ(headerOr(*res, "Connection"), "close");
    EXPECT_TRUE(client.closedByPeer(5s));
  }
}

TEST(ServerConnection, AnswersPipelinedRequestsInOrder) {
  RecordingServer server;
  HttpClient client = server.connect();
  // All four requests leave in one send, so the server must keep what it read past one request for
  // the next. The third asks for close, which makes it the last one served: /never is already on
  // the wire but gets no answer.
  const std::string raw = HttpClient::buildRequest("GET", "/first") +
                          HttpClient::buildRequest("POST", "/second", "twelve bytes") +
                          HttpClient::buildRequest("DELETE", "/third", "", {{"Connection", "close"}}) +
                          HttpClient::buildRequest("GET", "/never");
  ASSERT_TRUE(client.send(raw));
  const std::vector<std::string> expected = {"GET /first 0", "POST /second 12", "DELETE /third 0"};
  for (const auto& body : expected) {
    auto res = client.readResponse();
    ASSERT_TRUE(res.has_value()) << body;
    EXPECT_EQ(res->body, body);
  }
  EXPECT_TRUE(client.closedByPeer(5s));
  // The closed connection alone would not show that /never was skipped; a count of three does.
  EXPECT_EQ(server.requests().size(), expected.size());
}

// HEAD announces the length of the body it leaves out: "HEAD /framed 0" has 14 characters, so
// Content-Length is 14 with no bytes after the header. 204 and 304 carry neither a body nor a
// length.
TEST(ServerConnection, FramesEachAnswerExactly) {
  const std::string statusBody(tavlo::testing::kStatusBody);
  const std::string statusLength = std::to_string(statusBody.size());
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string contentLength;  // or "(none)"
    std::string body;
  } cases[] = {
      {"GET", "/framed", 200, std::to_string(std::string_view("GET /framed 0").size()), "GET /framed 0"},
      {"HEAD", "/framed", 200, std::to_string(std::string_view("HEAD /framed 0").size()), ""},
      {"GET", "/status/201", 201, statusLength, statusBody},
      {"GET", "/status/204", 204, "(none)", ""},
      {"GET", "/status/304", 304, "(none)", ""},
      {"HEAD", "/status/404", 404, statusLength, ""},
  };
  RecordingServer server;
  HttpClient client = server.connect();  // one connection: a stray body byte would break the next answer
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = client.request(c.method, c.target);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(headerOr(*res, "Content-Length"), c.contentLength);
    EXPECT_EQ(res->body, c.body);
    // The handler's mark must survive on bodiless answers too, and it tells them from answers the
    // server makes itself.
    EXPECT_EQ(headerOr(*res, "X-Handler"), "called");
    EXPECT_NE(res->header("Date"), nullptr);
  }
  // Checks the framing of the table's last row, which has no later row to expose a stray byte.
  auto last = client.request("GET", "/after");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->body, "GET /after 0");
}

// The target * addresses the server as a whole and names no resource, so there is nothing to
// route. The explicit zero length lets the client find the end of the answer on a connection that
// stays open.
TEST(ServerConnection, AnswersOptionsStarItselfAndKeepsTheConnection) {
  RecordingServer server;
  HttpClient client = server.connect();
  auto res = client.request("OPTIONS", "*");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(headerOr(*res, "Content-Length"), "0");
  EXPECT_EQ(res->header("X-Handler"), nullptr);
  EXPECT_TRUE(server.requests().empty());

  // Other OPTIONS requests are the handler's.
  auto routed = client.request("OPTIONS", "/x");
  ASSERT_TRUE(routed.has_value());
  EXPECT_EQ(routed->body, "OPTIONS /x 0");
}

// Each case gets a connection of its own, because after a refusal the server cannot tell where a
// next request would start. The bad chunk size shows up only after a valid header, and even then
// the handler must not have run.
TEST(ServerConnection, RefusesRequestsItCannotReadAndCloses) {
  // The value alone is 1,048,576 bytes, so the request line and the other fields push the block
  // over the limit.
  const std::string bigHeader(1 << 20, 'a');
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string body;
  } cases[] = {
      {"garbage", "garbage\r\n\r\n", 400, "400 Bad Request"},
      {"header line without colon", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400, "400 Bad Request"},
      {"space in the target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"bad Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", 400, "400 Bad Request"},
      {"two Content-Lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
       "400 Bad Request"},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", 400,
       "400 Bad Request"},
      {"protocol version other than 1.0 and 1.1", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"request line without version", "GET /\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"header block over 1 MiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + bigHeader + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large"},
  };
  RecordingServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = server.connect();
    std::thread sender([&client, &c] { client.send(c.raw); });  // the server stops reading early
    auto res = client.readResponse();
    // The thread uses client and c by reference, and an ASSERT below may leave the test, so it has
    // to end first.
    sender.join();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(headerOr(*res, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(headerOr(*res, "Connection"), "close");
    EXPECT_EQ(res->header("X-Handler"), nullptr);
    EXPECT_TRUE(client.closedByPeer(5s));
  }
  // Checked once after the loop, since a single request reaching the handler in any case would
  // leave a record.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ServerConnection, HeaderBlockJustUnderTheLimitIsServed) {
  RecordingServer server;
  HttpClient client = server.connect();
  // Leaves 1,024 bytes below 1 MiB for the request line, the field name and the remaining headers:
  // 1,048,576 - 1,024 = 1,047,552 bytes of filler.
  const std::string filler((1 << 20) - 1024, 'b');
  // Sent from a second thread, as a block this large may not fit in the socket buffers until the
  // server reads.
  std::thread sender([&client, &filler] { client.send(HttpClient::buildRequest("GET", "/big", "", {{"X-Big", filler}})); });
  auto res = client.readResponse();
  sender.join();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "GET /big 0");
}

// Nothing is normalised on the way to the handler: the method stays in lower case, the double
// slash and ".." stay in the path, and %2F is not decoded. A handler that maps targets to
// resources has to deal with these forms itself.
TEST(ServerConnection, PassesMethodTargetAndClientAddressAsSent) {
  RecordingServer server;
  HttpClient client = server.connect();
  auto res = client.request("get", "/a//b/../c?q=%2F&x");
  ASSERT_TRUE(res.has_value());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "get");
  EXPECT_EQ(seen[0].target, "/a//b/../c?q=%2F&x");
  // The port is the client's own end of the connection, which ties the record to this socket.
  EXPECT_EQ(seen[0].remote, "127.0.0.1:" + std::to_string(client.localPort()));
}

}  // namespace
