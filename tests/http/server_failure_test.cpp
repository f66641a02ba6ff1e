// Failures inside the server: a handler that throws, and accepts that fail for lack of
// file descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "test_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavlo::testing::HttpClient;
using tavlo::testing::kHandlerFailure;
using tavlo::testing::TestServer;

TEST(ServerFailure, ThrowingHandlerClosesOnlyItsConnectionAndIsLogged) {
  TestServer server;
  HttpClient bystander = server.connect();
  ASSERT_TRUE(bystander.request("GET", "/before").has_value());

  HttpClient failing = server.connect();
  ASSERT_TRUE(failing.send(HttpClient::buildRequest("GET", "/throw")));
  EXPECT_TRUE(failing.closedByPeer(5s));
  EXPECT_FALSE(failing.readResponse().has_value());

  ASSERT_TRUE(server.waitForLogLines(1, 5s));
  const auto lines = server.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "http: panic serving 127.0.0.1:" + std::to_string(failing.localPort()) + ": " + kHandlerFailure);

  auto after = bystander.request("GET", "/after");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body, "GET /after 0");
}

// Lowers the soft limit on open files so that exactly one more descriptor can be made;
// restores it when done.
class OneFreeDescriptor {
 public:
  OneFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~OneFreeDescriptor() { restore(); }
  void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(ServerFailure, RetriesAcceptsWhenOutOfDescriptorsWithGrowingPauses) {
  TestServer server;
  const std::string prefix = "http: Accept error: " + std::error_code(EMFILE, std::system_category()).message();
  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE("episode " + std::to_string(episode));
    const std::size_t linesBefore = server.logLines().size();
    std::optional<HttpClient> client;
    {
      OneFreeDescriptor limit;
      ASSERT_TRUE(limit.ok());
      // The client takes the last descriptor; the server cannot take the connection.
      client = HttpClient::connect("127.0.0.1", server.port());
      ASSERT_TRUE(client.has_value());
      EXPECT_TRUE(server.waitForLogLines(linesBefore + 3, 5s));
    }
    // With descriptors back, the waiting connection is taken and served.
    auto res = client->request("GET", "/late");
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, "GET /late 0");

    const auto lines = server.logLines();
    ASSERT_GE(lines.size(), linesBefore + 3);
    // A success resets the pause: every episode starts again at 5 ms.
    EXPECT_EQ(lines[linesBefore], prefix + "; retrying in 5ms");
    EXPECT_EQ(lines[linesBefore + 1], prefix + "; retrying in 10ms");
    EXPECT_EQ(lines[linesBefore + 2], prefix + "; retrying in 20ms");
  }
}

}  // namespace
