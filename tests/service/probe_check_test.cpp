/*
 * Runs checkHealth() against scripted local servers and judges it by its result and by the request
 * lines the servers recorded. The second part matters because a healthy result alone does not tell
 * which paths were asked or how often. checkHealth() takes no arguments, so a test must start its
 * server and pass the address to probeAt() first. Most servers are made afresh for each case,
 * which keeps one case's requests out of the next one's count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "service/probe.hpp"
#include "service/probe_test_server.hpp"
#include "support/ports.hpp"
#include "support/scoped_environment.hpp"

namespace tavlo::service {
namespace {

using testing::httpAnswer;
using testing::ScriptedReply;
using testing::ScriptedServer;
using Lines = std::vector<std::string>;

class CheckHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy named in the environment could otherwise receive the requests meant for the scripted
    // server.
    env_.unsetProxies();
  }
  void probeAt(const std::string& listenAddress) { env_.set("TAVLO_ADDR", listenAddress); }

  testing::ScopedEnvironment env_;
};

// Answers `healthz` for /healthz and 200 for every other path, so that a wrongly
// followed redirect would end in success.
ScriptedServer::Script healthzThenOk(ScriptedReply healthz) {
  // The reply is captured by value because the script outlives this call, and the same reply
  // serves every request for /healthz.
  return [healthz](std::string_view target) {
    return target == "/healthz" ? healthz : ScriptedReply{httpAnswer(200)};
  };
}

TEST_F(CheckHealth, FinalAnswerDecides) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<int> failingStatus;  // nullopt: healthy
  };
  // Only 200 is healthy, so 201 and 204 fail as well. The 3xx rows either lack a usable Location
  // or have a status that is not followed. They fail with their own status, although /ok would
  // have answered 200.
  const Case cases[] = {
      {"200 with a body", {httpAnswer(200, "", "{\"status\":\"ok\"}")}, std::nullopt},
      {"200 with any body", {httpAnswer(200, "Content-Type: text/plain\r\n", "not json")}, std::nullopt},
      {"200 whose body never comes", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true}, std::nullopt},
      {"200 after 100 Continue", {"HTTP/1.1 100 Continue\r\n\r\n" + httpAnswer(200)}, std::nullopt},
      {"200 over HTTP/1.0", {"HTTP/1.0 200 OK\r\n\r\nok"}, std::nullopt},
      {"503", {httpAnswer(503, "", "{\"error\":\"down\"}")}, 503},
      {"404", {httpAnswer(404)}, 404},
      {"204", {httpAnswer(204)}, 204},
      {"201", {httpAnswer(201)}, 201},
      {"500 with a Location", {httpAnswer(500, "Location: /ok\r\n")}, 500},
      {"302 without Location", {httpAnswer(302)}, 302},
      {"302 with an empty Location", {httpAnswer(302, "Location:  \r\n")}, 302},
      {"300 with a Location", {httpAnswer(300, "Location: /ok\r\n")}, 300},
      {"304 with a Location", {httpAnswer(304, "Location: /ok\r\n")}, 304},
      {"305 with a Location", {httpAnswer(305, "Location: /ok\r\n")}, 305},
      {"306 with a Location", {httpAnswer(306, "Location: /ok\r\n")}, 306},
      {"Location of an interim answer", {"HTTP/1.1 100 Continue\r\nLocation: /ok\r\n\r\n" + httpAnswer(302)}, 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(healthzThenOk(c.reply));
    probeAt(server.address());

    const auto result = checkHealth();

    if (c.failingStatus) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "health status " + std::to_string(*c.failingStatus));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    // Holds for every row: none of these answers may lead to a second request, whether or not it
    // carries a Location.
    EXPECT_EQ(server.requestLines(), Lines{"GET /healthz HTTP/1.1"});
  }
}

TEST_F(CheckHealth, AsksLoopbackWhenTheAddressNamesNoHost) {
  ScriptedServer server(healthzThenOk({httpAnswer(200)}));
  probeAt(":" + std::to_string(server.port()));

  const auto result = checkHealth();

  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(server.requestLines(), Lines{"GET /healthz HTTP/1.1"});
}

TEST_F(CheckHealth, FollowsRedirectsWithALocationAsGet) {
  // Header names are matched in any case, and blanks around the value are dropped: the third line
  // must still lead to "GET /ok", as the recorded request shows.
  const char* headerLines[] = {"Location: /ok\r\n", "location: /ok\r\n", "LOCATION:   /ok  \r\n"};
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* header : headerLines) {
      SCOPED_TRACE(std::to_string(status) + " " + header);
      ScriptedServer server(healthzThenOk({httpAnswer(status, header)}));
      probeAt(server.address());

      const auto result = checkHealth();

      EXPECT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(server.requestLines(), (Lines{"GET /healthz HTTP/1.1", "GET /ok HTTP/1.1"}));
    }
  }
}

TEST_F(CheckHealth, FollowsTheFirstLocationResolvedAgainstTheAskedUrl) {
  struct Case {
    const char* headers;
    const char* followedLine;
  };
  // Resolved against /healthz: "ok" replaces the last segment and gives /ok, a query is kept, and
  // in "./a/../ok" the dot segments cancel out to /ok.
  const Case cases[] = {
      {"Location: ok\r\n", "GET /ok HTTP/1.1"},
      {"Location: /deep/ok?x=1\r\n", "GET /deep/ok?x=1 HTTP/1.1"},
      {"Location: ./a/../ok\r\n", "GET /ok HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    ScriptedServer server(healthzThenOk({httpAnswer(302, c.headers)}));
    probeAt(server.address());

    const auto result = checkHealth();

    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(server.requestLines(), (Lines{"GET /healthz HTTP/1.1", c.followedLine}));
  }

  // Two different locations: libcurl 7.88 and 8.14 hand over the first, 8.22 refuses the
  // answer. Either is sound; following the second is not.
  ScriptedServer server(healthzThenOk({httpAnswer(302, "Location: /first\r\nLocation: /second\r\n")}));
  probeAt(server.address());

  const auto result = checkHealth();

  // The request lines are checked in both outcomes, so a healthy result reached through /second
  // would still fail.
  if (result) {
    EXPECT_EQ(server.requestLines(), (Lines{"GET /healthz HTTP/1.1", "GET /first HTTP/1.1"}));
  } else {
    EXPECT_EQ(server.requestLines(), Lines{"GET /healthz HTTP/1.1"}) << result.error();
  }
}

TEST_F(CheckHealth, NeverReadsTheBody) {
  // Far more than socket buffers hold: it can only be written in full if it is read.
  constexpr std::size_t kBodySize = 64 << 20;
  for (int status : {200, 503}) {
    SCOPED_TRACE(status);
    // The header announces the full 64 MiB and the padding delivers it, so the server keeps
    // writing until the probe hangs up.
    ScriptedReply reply{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                        std::to_string(kBodySize) + "\r\n\r\n"};
    reply.padding = kBodySize;
    ScriptedServer server(healthzThenOk(reply));
    probeAt(server.address());

    EXPECT_EQ(checkHealth().has_value(), status == 200);
    // The server may still be writing when checkHealth() returns. Reading the count before the
    // reply has ended would be a race.
    ASSERT_TRUE(server.awaitReplies(1, std::chrono::seconds(10)));
    EXPECT_EQ(server.repliesCutShort(), 1u);
  }
}

TEST_F(CheckHealth, FollowsAbsoluteLocationsToAnotherServer) {
  ScriptedServer target([](std::string_view path) {
    // Answering 404 elsewhere makes the test fail if the path of the Location is lost on the way.
    return ScriptedReply{httpAnswer(path == "/ready" ? 200 : 404)};
  });
  // The second form has no scheme and takes it from the asked URL, here http.
  const std::string locations[] = {target.origin() + "/ready", "//" + target.address() + "/ready"};
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    ScriptedServer first(healthzThenOk({httpAnswer(307, "Location: " + location + "\r\n")}));
    probeAt(first.address());

    const auto result = checkHealth();

    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(first.requestLines(), Lines{"GET /healthz HTTP/1.1"});
  }
  // This server lives through both rounds, so it has one request from each.
  EXPECT_EQ(target.requestLines(), (Lines{"GET /ready HTTP/1.1", "GET /ready HTTP/1.1"}));
}

// /healthz redirects to /r1, /r1 to /r2 ... and /r<hops> answers 200.
ScriptedServer::Script redirectChain(int hops) {
  return [hops](std::string_view target) {
    // Dropping the two characters of "/r" leaves the number: "/r3" gives 3, which redirects to
    // /r4. Any target without a number there makes std::stoi throw.
    const int at = target == "/healthz" ? 0 : std::stoi(std::string(target.substr(2)));
    if (at == hops) return ScriptedReply{httpAnswer(200)};
    return ScriptedReply{httpAnswer(302, "Location: /r" + std::to_string(at + 1) + "\r\n")};
  };
}

TEST_F(CheckHealth, StopsAfterTenRequests) {
  struct Case {
    int hops;
    bool healthy;
    std::size_t requests;
  };
  // A chain of n redirects needs n + 1 requests. Nine redirects end in a 200 on the tenth request;
  // ten would need an eleventh, which must not be sent, so the count stays at 10.
  const Case cases[] = {{0, true, 1}, {1, true, 2}, {9, true, 10}, {10, false, 10}, {12, false, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hops) + " redirects");
    ScriptedServer server(redirectChain(c.hops));
    probeAt(server.address());

    const auto result = checkHealth();

    EXPECT_EQ(result.has_value(), c.healthy);
    const auto lines = server.requestLines();
    ASSERT_EQ(lines.size(), c.requests);
    EXPECT_EQ(lines.front(), "GET /healthz HTTP/1.1");
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "GET /r" + std::to_string(i) + " HTTP/1.1");
  }
}

TEST_F(CheckHealth, RefusesRedirectsToOtherSchemes) {
  // Answers 200 to everything, so a probe that went there over HTTP would look healthy.
  ScriptedServer elsewhere([](std::string_view) { return ScriptedReply{httpAnswer(200)}; });
  const std::string locations[] = {
      "ftp://" + elsewhere.address() + "/healthz",
      "gopher://" + elsewhere.address() + "/",
      "file:///etc/hostname",
      "no-such-scheme://" + elsewhere.address() + "/",
  };
  for (const auto& location : locations) {
    SCOPED_TRACE(location);
    ScriptedServer server(healthzThenOk({httpAnswer(302, "Location: " + location + "\r\n")}));
    probeAt(server.address());

    EXPECT_FALSE(checkHealth().has_value());
    EXPECT_EQ(server.requestLines(), Lines{"GET /healthz HTTP/1.1"});
  }
  // Connections are counted rather than requests, since a client speaking another protocol could
  // connect without ever sending an HTTP request line.
  EXPECT_EQ(elsewhere.connections(), 0u);
}

TEST_F(CheckHealth, GivesUpOnAServerThatDoesNotFinishItsHeaders) {
  // The first server sends nothing. The second sends a 200 but not the blank line that ends the
  // headers, so the status must not count yet. Once the headers are complete, a missing body does
  // no harm, as FinalAnswerDecides shows.
  const ScriptedReply replies[] = {{"", true}, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", true}};
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.bytes);
    ScriptedServer server([reply](std::string_view) { return reply; });
    probeAt(server.address());

    // A steady clock keeps changes to the system time out of the measurement.
    const auto started = std::chrono::steady_clock::now();
    const auto result = checkHealth();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(server.requestLines().size(), 1u);
    // The ten seconds are this test's upper bound, not the probe's own time limit.
    EXPECT_LT(took, std::chrono::seconds(10)) << "the probe must not wait without limit";
  }
}

TEST_F(CheckHealth, FailsWithoutAnAnswer) {
  const std::string addresses[] = {
      "127.0.0.1:" + std::to_string(testing::freeLoopbackPort()),  // nothing listening
      "[]",                                                          // no usable URL
      "::1",
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    probeAt(address);
    const auto result = checkHealth();
    ASSERT_FALSE(result.has_value());
    // The cases fail for different reasons, so only the presence of a message is required, not its
    // wording.
    EXPECT_FALSE(result.error().empty());
  }
}

}  // namespace
}  // namespace tavlo::service
