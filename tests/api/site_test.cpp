// What a web page in a browser can and cannot do to the service: requests with the
// headers browsers send (Host, Origin, Sec-Fetch-Site), sent to a real server, with the
// answer and whether the state changed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api_helpers.hpp"
#include "support/test_service.hpp"

namespace tavlo::testing {
namespace {

// Builds requests byte by byte, so that Host, Origin and Sec-Fetch-Site are exactly what a row
// says, and checks the answer of a running service. Two refusals are told apart: 421 for a host
// name the service does not accept, whatever the method, and 403 for a write coming from another
// site. The tables hold placeholders such as {port}, which expand() fills in once the service is
// up, since its port is not known before. HeaderTable runs with configured hosts and origins, the
// other tests with the default rules.
constexpr std::string_view kForeignHost =
    "栖盒不接受这个主机名：请改用栖盒的 IP 地址访问，或把该名称加入 TAVLO_ALLOWED_HOSTS。";
constexpr std::string_view kCrossOrigin =
    "栖盒不接受其他网站发来的修改请求；如需允许该网站，请把它的来源加入 TAVLO_ALLOWED_ORIGINS。";

// As TAVLO_ALLOWED_HOSTS=nas.example.com,.home.example and
// TAVLO_ALLOWED_ORIGINS=https://ui.example.com would set them.
net::SiteRules configuredRules() { return {{"nas.example.com", ".home.example"}, {"https://ui.example.com"}}; }

// Stands for a header that is not sent at all, which differs from one sent with an empty value.
constexpr const char* kAbsent = nullptr;

// One request and its outcome. The flag changes tells whether the snapshot must differ afterwards,
// so a refusal that still wrote something fails even with the right status.
struct HeaderCase {
  const char* method;
  const char* target;  // "{kept}": the id of a group made before the case
  const char* fetchSite;
  const char* origin;  // "{port}" in these two: the service's port
  const char* host;
  int status;
  bool changes;
};

std::string expand(std::string text, std::string_view name, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the placeholder is not
  // expanded again and the loop ends. Text without the placeholder comes back as it was.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

std::string bodyFor(std::string_view method, std::string_view target, int n) {
  // The row number makes each group new: row 1 sends "Group 1" with port 1001. With a repeated
  // name the POST would be answered 409 and hide what the row tests.
  if (method == "POST") return R"({"name":"Group )" + std::to_string(n) + R"(","startPort":)" + std::to_string(1000 + n) + "}";
  // A key of its own per row, so that an accepted note always changes the snapshot.
  if (target == "/notes") return R"({"key":"peer:n)" + std::to_string(n) + R"(","text":"note"})";
  // DELETE and the reading methods send no body, which the request states as Content-Length: 0.
  return {};
}

TEST(Site, HeaderTable) {
  // The rows also fix the order of the checks. A cross-site POST to /nowhere gets 403, not 404,
  // and /healthz under a foreign name gets 421, so both checks come before routing. A foreign Host
  // gets 421 even when Sec-Fetch-Site says same-origin, because a rebinding page really is
  // same-origin to the browser. badhome.example shows that .home.example matches only at a label
  // boundary, though home.example itself passes.
  const HeaderCase cases[] = {
      // Clients that send neither Origin nor Sec-Fetch-Site write as before, whatever their Host.
      {"POST", "/groups", kAbsent, kAbsent, "127.0.0.1:{port}", 201, true},
      {"POST", "/groups", kAbsent, kAbsent, "x", 201, true},
      {"PUT", "/notes", kAbsent, kAbsent, "localhost:{port}", 204, true},
      // Browsers that send Sec-Fetch-Site: only same-origin and none (typed, bookmarked) write.
      {"POST", "/groups", "same-origin", "http://127.0.0.1:{port}", "127.0.0.1:{port}", 201, true},
      {"POST", "/groups", "none", kAbsent, "127.0.0.1:{port}", 201, true},
      {"POST", "/groups", "cross-site", "https://evil.example", "127.0.0.1:{port}", 403, false},
      {"POST", "/groups", "same-site", "http://other.nas.local", "nas.local", 403, false},
      {"PUT", "/notes", "cross-site", "https://evil.example", "127.0.0.1:{port}", 403, false},
      {"DELETE", "/groups/{kept}", "cross-site", "https://evil.example", "127.0.0.1:{port}", 403, false},
      {"POST", "/nowhere", "cross-site", "https://evil.example", "x", 403, false},
      // Sec-Fetch-Site decides when both are sent.
      {"POST", "/groups", "cross-site", "http://127.0.0.1:{port}", "127.0.0.1:{port}", 403, false},
      // Browsers without Sec-Fetch-Site: Origin must name the Host, port included.
      {"POST", "/groups", kAbsent, "http://127.0.0.1:{port}", "127.0.0.1:{port}", 201, true},
      {"POST", "/groups", kAbsent, "http://x", "x", 201, true},
      {"DELETE", "/groups/{kept}", kAbsent, "https://evil.example", "127.0.0.1:{port}", 403, false},
      {"POST", "/groups", kAbsent, "http://127.0.0.1:1", "127.0.0.1:{port}", 403, false},
      {"POST", "/groups", kAbsent, "http://127.0.0.1", "127.0.0.1:{port}", 403, false},
      {"POST", "/groups", kAbsent, "null", "127.0.0.1:{port}", 403, false},
      // A known web client at another origin (TAVLO_ALLOWED_ORIGINS) writes.
      {"POST", "/groups", "cross-site", "https://ui.example.com", "127.0.0.1:{port}", 201, true},
      {"POST", "/groups", kAbsent, "https://ui.example.com", "127.0.0.1:{port}", 201, true},
      {"POST", "/groups", "cross-site", "https://ui.example.com:8443", "127.0.0.1:{port}", 403, false},
      // Reads and preflights are not checked for their origin.
      {"GET", "/tavlo", "cross-site", "https://evil.example", "127.0.0.1:{port}", 200, false},
      {"HEAD", "/tavlo", "cross-site", "https://evil.example", "127.0.0.1:{port}", 200, false},
      {"OPTIONS", "/groups", "cross-site", "https://evil.example", "127.0.0.1:{port}", 405, false},
      // Host names nobody can point at the service from outside pass, for every method.
      {"GET", "/tavlo", kAbsent, kAbsent, "[::1]:{port}", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "192.168.1.10", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "nas", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "app.localhost:{port}", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "NAS.Local.", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "nas.home.arpa:8080", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "tavlo.internal", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "router.lan", 200, false},
      {"POST", "/groups", "same-origin", "http://nas.local:{port}", "nas.local:{port}", 201, true},
      // ... and so do the names of TAVLO_ALLOWED_HOSTS.
      {"GET", "/tavlo", kAbsent, kAbsent, "NAS.example.com:443", 200, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "home.example", 200, false},
      {"POST", "/groups", "same-origin", "https://a.b.home.example", "a.b.home.example", 201, true},
      // Any other name is what a rebinding page sends: refused, reads included.
      {"GET", "/tavlo", kAbsent, kAbsent, "evil.example", 421, false},
      {"HEAD", "/tavlo", kAbsent, kAbsent, "evil.example:{port}", 421, false},
      {"GET", "/healthz", kAbsent, kAbsent, "evil.example", 421, false},
      {"POST", "/groups", "same-origin", "http://evil.example:{port}", "evil.example:{port}", 421, false},
      {"DELETE", "/groups/{kept}", kAbsent, kAbsent, "evil.example", 421, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "other.example.com", 421, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "badhome.example", 421, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "127.0.0.1.nip.io", 421, false},
      {"GET", "/tavlo", kAbsent, kAbsent, "local.evil.example", 421, false},
  };
  TestService service({}, configuredRules());
  const std::string port = std::to_string(service.port());
  // The target for the DELETE rows. It has to exist, or a DELETE that slipped through would change
  // nothing and the unchanged snapshot would prove nothing.
  auto kept = service.call("POST", "/groups", R"({"name":"Kept","startPort":9000})");
  ASSERT_EQ(kept.status, 201) << kept.body;
  // 6 is the length of the searched text "id":" with its quotes, so idAt points at the first
  // character of the id.
  const auto idAt = kept.body.find("\"id\":\"") + 6;
  const std::string keptId = kept.body.substr(idAt, kept.body.find('"', idAt) - idAt);
  ASSERT_FALSE(keptId.empty());

  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Only the target needs the group id; the port is filled into Host and Origin below.
    const std::string target = expand(c.target, "{kept}", keptId);
    std::string trace = std::to_string(n) + ": " + c.method + " " + target;
    std::string raw = std::string(c.method) + " " + target + " HTTP/1.1\r\n";
    if (c.host) {
      raw += "Host: " + expand(c.host, "{port}", port) + "\r\n";
      trace += " Host: " + expand(c.host, "{port}", port);
    }
    if (c.origin) {
      raw += "Origin: " + expand(c.origin, "{port}", port) + "\r\n";
      trace += " Origin: " + expand(c.origin, "{port}", port);
    }
    if (c.fetchSite) {
      raw += "Sec-Fetch-Site: " + std::string(c.fetchSite) + "\r\n";
      trace += " Sec-Fetch-Site: " + std::string(c.fetchSite);
    }
    const std::string body = bodyFor(c.method, c.target, n);
    // text/plain is a type that a page may send to another origin without a preflight, so the
    // refusal has to come from the service and not from the browser. The length is counted in
    // bytes and must match, or the server would wait for more or read the rest as another request.
    raw += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    SCOPED_TRACE(trace);

    // Taken anew for each row, because the accepted rows before it have already changed the state.
    const std::string before = service.snapshot();
    // A new connection per row keeps one answer, or a connection closed after a refusal, from
    // affecting the next.
    auto client = service.connect();
    ASSERT_TRUE(client.send(raw));
    // For HEAD the reader must not wait for the body that Content-Length announces.
    auto answer = client.readResponse(std::string_view(c.method) == "HEAD");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->body;
    EXPECT_EQ(service.snapshot() != before, c.changes);
    // Refusals carry no-store as well, so no cache can repeat one after the rules have changed.
    EXPECT_EQ(header(*answer, "Cache-Control"), "no-store");
    if (c.status == 403 || c.status == 421) {
      const bool head = std::string_view(c.method) == "HEAD";
      // A refused HEAD keeps the Content-Type of the JSON error but has no body.
      EXPECT_EQ(answer->body, head ? "" : errorBody(c.status == 421 ? kForeignHost : kCrossOrigin));
      EXPECT_EQ(header(*answer, "Content-Type"), "application/json; charset=utf-8");
    }
  }
  // All the DELETE rows are refused, so the group made at the start must still be there.
  EXPECT_NE(service.snapshot().find("\"Kept\""), std::string::npos);
}

// The checks judge the one host a request names (RFC 9112 section 3.2.2): an
// absolute-form target's authority, whatever a Host line says; HTTP/1.0 may name none.
TEST(Site, JudgesTheHostTheRequestNames) {
  struct Case {
    const char* requestLine;  // "{port}": the service's port
    const char* headers;
    int status;
    const char* location;  // of a redirect, or nullptr
  } cases[] = {
      {"GET http://evil.example/tavlo HTTP/1.1", "Host: 127.0.0.1\r\n", 421, nullptr},
      {"GET http://evil.example:{port}/healthz HTTP/1.1", "Host: localhost:{port}\r\n", 421, nullptr},
      {"GET http://127.0.0.1:{port}/tavlo HTTP/1.1", "Host: evil.example\r\n", 200, nullptr},
      {"GET http://nas.local//tavlo?x=1 HTTP/1.1", "Host: evil.example\r\n", 307, "/tavlo?x=1"},
      {"POST http://127.0.0.1:{port}/groups HTTP/1.1",
       "Host: evil.example\r\nOrigin: http://127.0.0.1:{port}\r\n", 201, nullptr},
      {"POST http://127.0.0.1:{port}/groups HTTP/1.1",
       "Host: 127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n", 403, nullptr},
      {"POST http://127.0.0.1:{port}/healthz HTTP/1.1", "Host: 127.0.0.1\r\n", 405, nullptr},
      {"GET /tavlo HTTP/1.0", "", 200, nullptr},
      {"POST /groups HTTP/1.0", "", 201, nullptr},
  };
  TestService service;
  const std::string port = std::to_string(service.port());
  int n = 0;
  for (const auto& c : cases) {
    const std::string line = expand(c.requestLine, "{port}", port);
    SCOPED_TRACE(line);
    std::string headers = expand(c.headers, "{port}", port);
    std::string body;
    // Every POST row gets a body, including those that are refused or meet a 405, so that only the
    // host and origin decide between the outcomes.
    if (std::string_view(c.requestLine).starts_with("POST")) {
      ++n;
      // The counter gives each group its own name, "Site 1" with port 2001 and so on, since a
      // second accepted POST with the same name would be a conflict.
      body = R"({"name":"Site )" + std::to_string(n) + R"(","startPort":)" + std::to_string(2000 + n) + "}";
      // Can simply be appended, because each header line in the table already ends in \r\n.
      headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    auto client = service.connect();
    // The \r\n after the headers is the empty line that ends them. In the HTTP/1.0 GET row headers
    // is empty, so the request is just its first line and that empty line.
    ASSERT_TRUE(client.send(line + "\r\n" + headers + "\r\n" + body));
    auto answer = client.readResponse();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->body;
    EXPECT_EQ(header(*answer, "Cache-Control"), "no-store");
    // Only the redirect row names a location; for the others the header is not checked.
    if (c.location) {
      EXPECT_EQ(header(*answer, "Location"), c.location);
    }
  }
}

TEST(Site, LogsEachRefusedHostNameOnce) {
  TestService service;
  // Three of the four spellings are one name once the port, the letter case and the trailing dot
  // are removed, so four refusals must give two log lines. The last one repeats evil.example after
  // another name was refused, which shows that more than the latest name is remembered.
  for (const char* host : {"Evil.Example:8080", "evil.example.", "tavlo.example.com", "evil.example"}) {
    // Each request comes on its own connection, so the memory of logged names must belong to the
    // service and not to a connection.
    auto client = service.connect();
    ASSERT_TRUE(client.send("GET /tavlo HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n"));
    auto answer = client.readResponse();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 421);
  }
  EXPECT_EQ(service.call("GET", "/healthz").status, 200);  // Host: localhost is not logged
  // Lines are expected in the order of first refusal and show the name in its reduced form, ready
  // to be put into the setting.
  const std::vector<std::string> expected = {
      "http: refused host name \"evil.example\" (not an IP address, localhost or a home-network name); "
      "to accept it, add evil.example to TAVLO_ALLOWED_HOSTS",
      "http: refused host name \"tavlo.example.com\" (not an IP address, localhost or a home-network name); "
      "to accept it, add tavlo.example.com to TAVLO_ALLOWED_HOSTS",
  };
  // Comparing the whole list also fails on any extra line, such as one for the accepted health
  // request.
  EXPECT_EQ(service.logLines(), expected);
}

}  // namespace
}  // namespace tavlo::testing
