// The header time limit: from accept for the first request, from the first byte for
// later ones; lifted once the header block is in; idle kept-alive connections stay.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "recording_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::HttpClient;
using tavlo::testing::kShortHeaderTimeout;
using tavlo::testing::shortTimeoutOptions;
using tavlo::testing::RecordingServer;

TEST(ServerTimeout, ClosesWithoutAnswerWhenTheFirstHeaderIsLate) {
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing sent", ""},
      {"request line only", "GET /late HTTP/1.1\r\n"},
      {"header block without its end", "GET /late HTTP/1.1\r\nHost: x\r\n"},
  };
  RecordingServer server(shortTimeoutOptions());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client = server.connect();
    ASSERT_TRUE(client.send(c.sent));
    EXPECT_TRUE(client.closedByPeer(5s));
    EXPECT_FALSE(client.readResponse().has_value());
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ServerTimeout, FirstHeaderTimeCountsFromAccept) {
  // Bytes that trickle in do not extend the limit: each pause is shorter than the
  // limit, all of them together are longer.
  RecordingServer server(shortTimeoutOptions());
  HttpClient client = server.connect();
  const std::string request = "GET /trickle HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto pause = kShortHeaderTimeout / 3;
  bool refused = false;
  for (char byte : request) {
    if (!client.send(std::string(1, byte))) {
      refused = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    if (client.closedByPeer(0ms)) break;
  }
  EXPECT_TRUE(refused || client.closedByPeer(5s));
  EXPECT_FALSE(client.readResponse().has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST(ServerTimeout, DefaultLimitIsFiveSeconds) {
  RecordingServer server;  // default options
  HttpClient client = server.connect();
  // Never closed early: only a server that is too eager fails this.
  EXPECT_FALSE(client.closedByPeer(4s));
  EXPECT_TRUE(client.closedByPeer(6s));
  EXPECT_FALSE(client.readResponse().has_value());
}

TEST(ServerTimeout, SlowBodyAfterTheHeaderIsNotCut) {
  RecordingServer server(shortTimeoutOptions());
  HttpClient client = server.connect();
  const std::string body = "0123456789";
  ASSERT_TRUE(client.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"));
  for (char byte : body) {  // ten pauses, together several times the header limit
    std::this_thread::sleep_for(kShortHeaderTimeout / 2);
    ASSERT_TRUE(client.send(std::string(1, byte)));
  }
  auto res = client.readResponse();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "POST /slow 10");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, body);
}

TEST(ServerTimeout, IdleKeptAliveConnectionStaysAndLaterHeadersCountFromTheirFirstByte) {
  RecordingServer server(shortTimeoutOptions());
  HttpClient client = server.connect();
  auto first = client.request("GET", "/one");
  ASSERT_TRUE(first.has_value());

  // Idle for several limits: still open, and the next request is served.
  EXPECT_FALSE(client.closedByPeer(kShortHeaderTimeout * 3));
  auto second = client.request("GET", "/two");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->body, "GET /two 0");

  // Idle again, then a request that starts and stalls: cut without an answer.
  EXPECT_FALSE(client.closedByPeer(kShortHeaderTimeout * 3));
  ASSERT_TRUE(client.send("GET /three HTTP/1.1\r\n"));
  EXPECT_TRUE(client.closedByPeer(5s));
  EXPECT_FALSE(client.readResponse().has_value());
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
