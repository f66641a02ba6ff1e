// A handler that throws loses only its own connection, and says so in the log.
#include <gtest/gtest.h>

#include <string>

#include "recording_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::HttpClient;
using tavlo::testing::kHandlerFailure;
using tavlo::testing::RecordingServer;

TEST(ServerFailure, ThrowingHandlerClosesOnlyItsConnectionAndIsLogged) {
  RecordingServer server;
  // Opened and used before the failure, then used again after it, so the final request proves that
  // an existing connection survives, not merely that new ones are accepted.
  HttpClient bystander = server.connect();
  ASSERT_TRUE(bystander.request("GET", "/before").has_value());

  HttpClient failing = server.connect();
  ASSERT_TRUE(failing.send(HttpClient::buildRequest("GET", "/throw")));
  EXPECT_TRUE(failing.closedByPeer(5s));
  // The client gets no error answer, just the end of the connection.
  EXPECT_FALSE(failing.readResponse().has_value());

  // The client may see the close before the log line is written, so the test waits for it instead
  // of reading at once.
  ASSERT_TRUE(server.waitForLogLines(1, 5s));
  const auto lines = server.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "http: panic serving 127.0.0.1:" + std::to_string(failing.localPort()) + ": " + kHandlerFailure +
                          " (in GET /throw)");

  auto after = bystander.request("GET", "/after");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body, "GET /after 0");
}

}  // namespace
