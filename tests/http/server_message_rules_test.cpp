// The rules that keep one message one request (RFC 9112), over a real socket. Every
// case is sent with another request right behind it: where the case is served, that one
// must be served next on the same connection; where the case is refused, the connection
// closes after the refusal and neither the case nor anything behind it (a request hidden
// in a body included) reaches the handler.
#include <gtest/gtest.h>

#include <boost/version.hpp>
#include <string>
#include <string_view>

#include "recording_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::HttpClient;
using tavlo::testing::RecordingServer;

constexpr std::string_view kNext = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
// A request as a front end that ignores the case's framing would pass it on.
constexpr std::string_view kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

struct Row {
  const char* section;  // of RFC 9112 unless named otherwise
  const char* name;
  std::string raw;  // the whole message, body included
  int status;       // 200: served by the handler; otherwise refused by the server
};

std::string get(std::string_view headers, std::string_view body = {}) {
  return "GET /t HTTP/1.1\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// Sends each row with kNext behind it on a connection of its own and checks the answers.
void expectAnswers(const Row* rows, std::size_t count) {
  RecordingServer server;
  for (const Row* row = rows; row != rows + count; ++row) {
    SCOPED_TRACE(std::string(row->section) + ": " + row->name);
    const std::size_t seenBefore = server.requests().size();
    HttpClient client = server.connect();
    ASSERT_TRUE(client.send(row->raw + std::string(kNext)));
    auto res = client.readResponse();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, row->status) << res->body;
    if (row->status == 200) {
      EXPECT_EQ(res->body.substr(0, 7), "GET /t ");
      auto next = client.readResponse();
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->body, "GET /next 0");
      EXPECT_EQ(server.requests().size(), seenBefore + 2);
      continue;
    }
    const std::string* connection = res->header("Connection");
    EXPECT_TRUE(connection && *connection == "close");
    EXPECT_EQ(res->header("X-Handler"), nullptr);
    EXPECT_TRUE(client.closedByPeer(5s));
    EXPECT_FALSE(client.readResponse().has_value());
    EXPECT_EQ(server.requests().size(), seenBefore);
  }
}

TEST(ServerMessageRules, FramingTable) {
  const std::string smuggled(kSmuggled);
  const Row rows[] = {
      // The final transfer coding is not chunked: the body's end is unknown.
      {"6.3 (4)", "Transfer-Encoding gzip", get("Host: x\r\nTransfer-Encoding: gzip\r\n", smuggled), 400},
      {"6.3 (4)", "gzip on a POST", "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {"6.3 (4)", "identity", get("Host: x\r\nTransfer-Encoding: identity\r\n", smuggled), 400},
      {"6.3 (4)", "a name that contains chunked", get("Host: x\r\nTransfer-Encoding: xchunked\r\n", smuggled), 400},
      {"6.3 (4)", "chunked, gzip", get("Host: x\r\nTransfer-Encoding: chunked, gzip\r\n", smuggled), 400},
      {"6.3 (4)", "chunked, then gzip on a second line",
       get("Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "0\r\n\r\n" + smuggled), 400},
      {"6.3 (4)", "an empty Transfer-Encoding", get("Host: x\r\nTransfer-Encoding: \r\n", smuggled), 400},
      {"6.1", "chunked applied twice", get("Host: x\r\nTransfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"), 400},
      // A coding this server does not decode, under chunked.
      {"6.1", "gzip, chunked", get("Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + smuggled), 501},
      {"6.1", "gzip, then chunked on a second line",
       get("Host: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled), 501},
      // Both a transfer coding and a length: refused (the other answer the RFC allows
      // is reading by the coding; both close).
      {"6.3 (3)", "chunked and Content-Length",
       get("Host: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n" + smuggled), 400},
      {"6.3 (3)", "Content-Length and chunked",
       get("Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled), 400},
      {"6.3 (3)", "gzip and Content-Length",
       get("Host: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n", smuggled), 400},
      {"6.1", "Transfer-Encoding on HTTP/1.0",
       "GET /t HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled, 400},
      // Content-Length: digits, one value.
      {"6.3 (5)", "empty Content-Length", get("Host: x\r\nContent-Length: \r\n", smuggled), 400},
      {"6.3 (5)", "two different lines", get("Host: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n", "ab"), 400},
      {"6.3 (5)", "a list of different values", get("Host: x\r\nContent-Length: 1, 2\r\n", "ab"), 400},
      {"6.3 (5)", "not a number", get("Host: x\r\nContent-Length: ten\r\n", smuggled), 400},
      {"6.3 (5)", "a sign", get("Host: x\r\nContent-Length: +2\r\n", "ab"), 400},
      {"6.3 (5)", "negative", get("Host: x\r\nContent-Length: -1\r\n", smuggled), 400},
      {"6.3 (5)", "hexadecimal", get("Host: x\r\nContent-Length: 0x2\r\n", "ab"), 400},
      {"6.3 (5)", "past 64 bits", get("Host: x\r\nContent-Length: 18446744073709551616\r\n", smuggled), 400},
      // What is read exactly is served, and the next request after it.
      {"7.1", "chunked", get("Host: x\r\nTransfer-Encoding: chunked\r\n", "2\r\nab\r\n0\r\n\r\n"), 200},
      {"7.1", "Chunked in capitals", get("Host: x\r\nTransfer-Encoding: Chunked\r\n", "0\r\n\r\n"), 200},
      {"6.2", "Content-Length", get("Host: x\r\nContent-Length: 2\r\n", "ab"), 200},
      {"RFC 9110 8.6", "the same length twice", get("Host: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n", "ab"),
       200},
      {"RFC 9110 8.6", "the same length as a list", get("Host: x\r\nContent-Length: 2, 2\r\n", "ab"), 200},
  };
  expectAnswers(rows, std::size(rows));
}

TEST(ServerMessageRules, HostTable) {
  const Row rows[] = {
      {"3.2", "HTTP/1.1 without Host", get(""), 400},
      {"3.2", "two Host lines, the same", get("Host: x\r\nHost: x\r\n"), 400},
      {"3.2", "two Host lines, different", get("Host: 127.0.0.1\r\nHost: evil.example\r\n"), 400},
      {"3.2", "two Host lines on HTTP/1.0", "GET /t HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"3.2", "a slash", get("Host: h/x\r\n"), 400},
      {"3.2", "a port that is not a number", get("Host: h:port\r\n"), 400},
      {"3.2", "user info", get("Host: u@h\r\n"), 400},
      {"3.2", "a blank inside", "GET /t HTTP/1.0\r\nHost: a b\r\n\r\n", 400},
      {"3.2", "a bad percent escape", get("Host: a%zz\r\n"), 400},
      {"3.2", "an unclosed bracket", get("Host: [::1\r\n"), 400},
      {"3.2", "a value continued on a folded line", get("Host: h\r\n x\r\n"), 400},
      {"3.2", "HTTP/1.0 may leave it out", "GET /t HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200},
      {"3.2", "an empty Host", get("Host: \r\n"), 200},
      {"3.2", "a name and port", get("Host: NAS.Local.:8080\r\n"), 200},
      {"3.2", "an IPv6 address", get("Host: [::1]:8080\r\n"), 200},
      {"3.2", "an empty port", get("Host: h:\r\n"), 200},
      {"3.2", "a percent escape", get("Host: n%41s\r\n"), 200},
  };
  expectAnswers(rows, std::size(rows));
}

TEST(ServerMessageRules, TargetTable) {
  const Row rows[] = {
      {"3.2.3", "CONNECT", "CONNECT 127.0.0.1:8080 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 400},
      {"3.2.3", "CONNECT with a path", "CONNECT /t HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.3", "authority form on GET", "GET 127.0.0.1:8080 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.4", "asterisk form on GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2", "neither path nor URL", "GET t HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.2", "no host in the URL", "GET http:///t HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.2", "user info in the URL", "GET http://u@x/t HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.2", "a port that is not a number", "GET http://x:y/t HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.2", "another scheme", "GET ftp://x/t HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.2", "a fragment", "GET http://x/t#f HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"3.2.2", "absolute form without Host", "GET http://x/t HTTP/1.1\r\n\r\n", 400},
      {"3.2.2", "absolute form", "GET http://x/t HTTP/1.1\r\nHost: x\r\n\r\n", 200},
  };
  expectAnswers(rows, std::size(rows));
}

TEST(ServerMessageRules, FieldSyntaxTable) {
  const Row rows[] = {
      {"5.2", "a folded line", get("Host: x\r\nX-A: a\r\n b\r\n"), 400},
      {"5.2", "a line folded with a tab", get("Host: x\r\nX-A: a\r\n\tb\r\n"), 400},
      {"5.2", "a fold after an empty value", get("Host: x\r\nX-A:\r\n b\r\n"), 400},
      {"5.1", "a blank before the colon", get("Host: x\r\nX-A : a\r\n"), 400},
      {"5.1", "a tab before the colon", get("Host: x\r\nX-A\t: a\r\n"), 400},
      {"5.1", "a blank before the colon of Host", get("Host : x\r\n"), 400},
      {"5.1", "a separator in the name", get("Host: x\r\nX(A: a\r\n"), 400},
      {"5.1", "an at sign in the name", get("Host: x\r\nX@A: a\r\n"), 400},
      {"5.1", "a control byte in the name", get(std::string("Host: x\r\nX\x01" "A: a\r\n")), 400},
      {"5.1", "a byte past ASCII in the name", get("Host: x\r\nX\xc3\xa4: a\r\n"), 400},
      {"2.2", "a blank before the first field", get(" Host: x\r\nHost: x\r\n"), 400},
      {"5.1", "blanks around a value", get("Host: x\r\nX-A: \t a \t\r\n"), 200},
  };
  expectAnswers(rows, std::size(rows));
}

// A chunked body's trailer is read past and nothing of it is taken: not the header's
// rules (a second Host, a fold), not a Host or Origin in place of the header's, and not
// a framing field, which would misplace the next request.
TEST(ServerMessageRules, TrailerFieldsAreIgnored) {
  const auto chunked = [](std::string_view trailer) {
    return get("Host: x\r\nTransfer-Encoding: chunked\r\n", "2\r\nab\r\n0\r\n" + std::string(trailer) + "\r\n");
  };
  // Beast before Boost 1.90 applies its own framing rules to trailer fields and refuses
  // a Content-Length or Transfer-Encoding there; later Beast hands trailers over apart.
  constexpr int kFramingInTrailer = BOOST_VERSION >= 109000 ? 200 : 400;
  const Row rows[] = {
      {"RFC 9110 6.5.1", "a second Host", chunked("Host: y\r\n"), 200},
      {"RFC 9110 6.5.1", "a malformed Host", chunked("Host: a b\r\n"), 200},
      {"RFC 9110 6.5.1", "an Origin", chunked("Origin: http://elsewhere\r\n"), 200},
      {"RFC 9110 6.5.1", "a folded line", chunked("X-A: a\r\n b\r\n"), 200},
      {"RFC 9110 6.5.1", "Expect", chunked("Expect: 100-continue\r\n"), 200},
      {"RFC 9110 6.5.1", "a Content-Length", chunked("Content-Length: 40\r\n"), kFramingInTrailer},
      {"RFC 9110 6.5.1", "a Transfer-Encoding", chunked("Transfer-Encoding: chunked\r\n"), kFramingInTrailer},
  };
  expectAnswers(rows, std::size(rows));

  RecordingServer server;
  HttpClient client = server.connect();
  ASSERT_TRUE(client.send("POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n"
                          "Host: y\r\nOrigin: http://elsewhere\r\nSec-Fetch-Site: cross-site\r\n\r\n"));
  auto res = client.readResponse();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "POST /t 2");
  const auto seen = server.requests().back();
  ASSERT_TRUE(seen.host.has_value());
  EXPECT_EQ(*seen.host, "x");
  EXPECT_FALSE(seen.origin.has_value());
  EXPECT_FALSE(seen.fetchSite.has_value());
}

// An absolute-form target is routed by its path; its authority is the request's host,
// whatever a Host line says.
TEST(ServerMessageRules, AbsoluteFormReachesTheHandlerAsPathAndHost) {
  struct Case {
    const char* target;
    const char* hostLine;
    std::string_view seenTarget;
    std::string_view seenHost;
  } cases[] = {
      {"http://127.0.0.1:8080/a/b?q=1", "127.0.0.1:8080", "/a/b?q=1", "127.0.0.1:8080"},
      {"HTTPS://Nas.Local/a", "other", "/a", "Nas.Local"},
      {"http://x", "x", "/", "x"},
      {"http://x?q", "x", "/?q", "x"},
      {"http://[::1]:8/a", "y", "/a", "[::1]:8"},
      {"/a", "y", "/a", "y"},
  };
  RecordingServer server;
  HttpClient client = server.connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(client.send("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: " + c.hostLine + "\r\n\r\n"));
    auto res = client.readResponse();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 200);
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.target, c.seenTarget);
    ASSERT_TRUE(seen.host.has_value());
    EXPECT_EQ(*seen.host, c.seenHost);
  }
}

}  // namespace
