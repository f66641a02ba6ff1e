// Requests as a byte stream: several sent in one write are answered in order, and bodies
// at and past the read limit never leave bytes behind that are read as a request.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "snapshot.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

class RequestStream : public ::testing::Test {
 protected:
  void SetUp() override {
    letServiceWrite(dir.path());
    service.emplace(ServiceProcess::start(dir.path() / "tavlo.db"));
  }
  void TearDown() override { service->kill(); }

  Snapshot snapshot() {
    auto answer = service->call("GET", "/tavlo");
    if (!answer) ADD_FAILURE() << "no snapshot";
    auto read = answer ? parseSnapshot(answer->body) : std::nullopt;
    if (!read) ADD_FAILURE() << "unreadable snapshot";
    return read.value_or(Snapshot{});
  }

  TempDir dir;
  std::optional<ServiceProcess> service;
};

TEST_F(RequestStream, PipelinedRequestsAreAnsweredInOrder) {
  const struct {
    const char* method;
    const char* target;
    std::string body;
    int status;
    std::string answerHolds;  // a piece of the answer's body; "" for an empty body
  } requests[] = {
      {"POST", "/groups", R"({"name":"p","startPort":1})", 201, R"("name":"p","code":"P","startPort":1)"},
      {"PUT", "/notes", R"({"key":"peer:p","text":"one"})", 204, ""},
      {"GET", "/tavlo", "", 200, R"("notes":{"peer:p":"one"})"},
      {"POST", "/groups", R"({"name":"p","startPort":2})", 409, "已有同名分组"},
      {"PUT", "/notes", R"({"key":"peer:p","text":"two"})", 204, ""},
      {"HEAD", "/tavlo", "", 200, ""},
      {"DELETE", "/groups/g-0123456789abcdef0123456789abcdef", "", 404, "分组不存在"},
      {"GET", "/tavlo", "", 200, R"("notes":{"peer:p":"two"})"},
      {"GET", "/healthz", "", 200, R"({"status":"ok"})"},
  };
  std::string stream;
  for (const auto& r : requests) stream += HttpClient::buildRequest(r.method, r.target, r.body);
  auto client = service->connect();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(stream));
  for (const auto& r : requests) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target + " " + r.body);
    auto answer = client->readResponse(std::string_view(r.method) == "HEAD");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, r.status);
    if (r.answerHolds.empty()) {
      EXPECT_EQ(answer->body, "");
    } else {
      EXPECT_NE(answer->body.find(r.answerHolds), std::string::npos) << answer->body;
    }
  }
  EXPECT_FALSE(client->closedByPeer(100ms));
}

// A note request whose JSON value ends well within the first mebibyte; blanks fill the
// body to `size`. Past the first mebibyte, right at the limit and again at the very end,
// stands a complete request that must never be carried out.
std::string noteBody(const std::string& key, std::size_t size, const std::string& smuggled) {
  std::string body = R"({"key":")" + key + R"(","text":"kept"})";
  body.resize(std::min(size, kMiB), ' ');
  if (size > kMiB) {
    body += smuggled;
    body.resize(size - smuggled.size(), ' ');
    body += smuggled;
  }
  return body;
}

std::string chunked(std::string_view body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 64 * kKiB) {
    auto piece = body.substr(at, 64 * kKiB);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out.append(size).append(piece).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

TEST_F(RequestStream, BodiesPastTheLimitLeaveNothingBehindThatIsReadAsARequest) {
  const std::string smuggled =
      HttpClient::buildRequest("PUT", "/notes", R"({"key":"peer:smuggled","text":"x"})");
  const struct {
    const char* label;
    std::size_t size;
    bool chunkedEncoding;
    bool keepsConnection;  // only a short rest past the limit is read and dropped
  } cases[] = {
      {"exactly 1 MiB", kMiB, false, true},
      {"1 MiB and 100 KiB", kMiB + 100 * kKiB, false, true},
      {"1 MiB and 100 KiB in chunks", kMiB + 100 * kKiB, true, true},
      {"3 MiB", 3 * kMiB, false, false},
      {"3 MiB in chunks", 3 * kMiB, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string key = std::string("peer:") + c.label;
    const std::string body = noteBody(key, c.size, smuggled);
    ASSERT_EQ(body.size(), c.size);
    const std::string request =
        c.chunkedEncoding
            ? "PUT /notes HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body)
            : HttpClient::buildRequest("PUT", "/notes", body);

    auto client = service->connect();
    ASSERT_TRUE(client);
    // The service may answer before it has read the whole body: send while reading.
    bool sent = false;
    std::thread sender([&] { sent = client->send(request); });
    auto answer = client->readResponse();
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204) << answer->body;

    if (c.keepsConnection) {
      EXPECT_TRUE(sent);
      auto next = client->request("GET", "/healthz");
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 200);
      EXPECT_EQ(next->body, "{\"status\":\"ok\"}\n");
    } else {
      const std::string* connection = answer->header("Connection");
      EXPECT_TRUE(connection && *connection == "close");
      EXPECT_TRUE(client->closedByPeer(10s));
    }
    const Snapshot after = snapshot();
    EXPECT_EQ(after.notes.count(key), 1u);
    EXPECT_EQ(after.notes.count("peer:smuggled"), 0u);
  }
}

}  // namespace
}  // namespace tavlo::testing
