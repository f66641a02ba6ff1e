// Request bodies: kept up to the limit, a little more skipped so that the connection
// stays usable, longer ones end the connection; "Expect: 100-continue" answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "http/message.hpp"
#include "recording_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::http::kBodyLimit;
using tavlo::testing::HttpClient;
using tavlo::testing::RecordingServer;

constexpr std::size_t kKiB = 1024;

// Bytes whose pattern shows where a cut was made.
std::string patternedBody(std::size_t size) {
  std::string body(size, '\0');
  // The period of 23 shares no factor with 1024, so bytes shifted by a kibibyte do not match:
  // offset 0 holds 'a', offset 1024 holds 'm' (1024 % 23 = 12).
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

// Encodes body in pieces of chunkSize, which must be above zero or the loop would not advance.
// 250,000 bytes at 100,000 give chunks headed 186a0, 186a0 and c350. An empty body skips the loop
// and yields just the terminating zero chunk.
std::string chunked(std::string_view body, std::size_t chunkSize) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += chunkSize) {
    auto piece = body.substr(at, chunkSize);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out.append(size).append(piece).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

TEST(ServerBody, KeepsTheFirstMebibyteAndKeepsTheConnectionWhileTheRestIsShort) {
  struct Case {
    std::size_t size;
    bool keepsConnection;
  } sizes[] = {
      {0, true},
      {kBodyLimit - 1, true},
      {kBodyLimit, true},
      {kBodyLimit + 1, true},
      {kBodyLimit + 100 * kKiB, true},
      {kBodyLimit + 256 * kKiB, true},
      {kBodyLimit + 256 * kKiB + 1, false},
      {3 * kBodyLimit, false},
  };
  RecordingServer server;
  for (bool useChunks : {false, true}) {
    for (const auto& c : sizes) {
      SCOPED_TRACE(std::to_string(c.size) + (useChunks ? " bytes in chunks" : " bytes with Content-Length"));
      const std::string body = patternedBody(c.size);
      std::string raw = "POST /body HTTP/1.1\r\nHost: x\r\n";
      raw += useChunks ? "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 100'000)
                       : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      // The next request follows the body without a gap, so a server that skips too few or too
      // many body bytes misreads it.
      raw += HttpClient::buildRequest("GET", "/next");

      // The server and its record are shared by all cases, so this case's request is found by its
      // index, not by a total.
      const std::size_t seenBefore = server.requests().size();
      HttpClient client = server.connect();
      // Sending from this thread could block on full socket buffers before the answer is read. The
      // result of send is ignored, since it may fail where the server closes early.
      std::thread sender([&client, &raw] { client.send(raw); });  // the server may stop reading
      auto res = client.readResponse();
      std::optional<tavlo::testing::ParsedResponse> next;
      if (c.keepsConnection) next = client.readResponse();
      // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
      // joinable std::thread terminates the process.
      sender.join();

      ASSERT_TRUE(res.has_value());
      const std::size_t kept = std::min(c.size, kBodyLimit);
      EXPECT_EQ(res->body, "POST /body " + std::to_string(kept));
      auto seen = server.requests();
      ASSERT_GT(seen.size(), seenBefore);
      // Compared inside EXPECT_TRUE, so a mismatch prints the short message instead of two long
      // bodies.
      EXPECT_TRUE(seen[seenBefore].body == body.substr(0, kept)) << "the handler saw other bytes";
      if (c.keepsConnection) {
        EXPECT_EQ(res->header("Connection"), nullptr);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->body, "GET /next 0");
      } else {
        ASSERT_NE(res->header("Connection"), nullptr);
        EXPECT_EQ(*res->header("Connection"), "close");
        EXPECT_TRUE(client.closedByPeer(5s));
        // Just one new request may be recorded: /next lies behind the unread bytes and must not be
        // served.
        EXPECT_EQ(server.requests().size(), seenBefore + 1) << "unread body bytes were taken for a request";
      }
    }
  }
}

TEST(ServerBody, AnswersExpectContinueBeforeReadingTheBody) {
  RecordingServer server;
  HttpClient client = server.connect();
  ASSERT_TRUE(client.send("PUT /c HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The body is held back until this answer arrives, so a server that waited for the body first
  // would leave both sides waiting.
  auto interim = client.readResponse();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  EXPECT_TRUE(server.requests().empty()) << "the handler ran before the body came";

  ASSERT_TRUE(client.send("hello"));
  auto res = client.readResponse();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "PUT /c 5");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "hello");
}

// An HTTP/1.0 client may not understand an interim answer: the body comes without one.
TEST(ServerBody, NoInterimAnswerForHttp10) {
  RecordingServer server;
  HttpClient client = server.connect();
  ASSERT_TRUE(client.send("PUT /c HTTP/1.0\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello"));
  // An interim answer would be read here first, as status 100, so getting 200 at once shows that
  // none was sent.
  auto res = client.readResponse();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "PUT /c 5");
}

TEST(ServerBody, NoInterimAnswerWhenNoBodyIsComing) {
  RecordingServer server;
  HttpClient client = server.connect();
  auto res = client.request("PUT", "/c", "", {{"Expect", "100-continue"}, {"Content-Length", "0"}});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "PUT /c 0");
}

TEST(ServerBody, ClientLeavingMidBodyIsNotServed) {
  RecordingServer server;
  {
    HttpClient client = server.connect();
    ASSERT_TRUE(client.send("POST /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part"));
    // Closes the sending side alone after 9 of the announced 100 bytes. The server sees the stream
    // end, while the client could still read an answer if one came.
    client.shutdownWrite();
    EXPECT_TRUE(client.closedByPeer(5s));
    EXPECT_FALSE(client.readResponse().has_value());
  }
  // The server goes on serving others.
  auto res = server.connect().request("GET", "/after");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "GET /after 0");
  // Counts /after alone, so the cut request never reached the handler.
  ASSERT_EQ(server.requests().size(), 1u);
}

}  // namespace
