// The built executable's start-up: log lines, exit codes and the privilege drop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// "YYYY/MM/DD HH:MM:SS " at the start of a log line.
bool hasLogPrefix(const std::string& line) {
  // Each d stands for one digit and the other characters must match exactly, 20 characters in all.
  // Ranges are not checked, so "9999/99/99 99:99:99 " passes too.
  constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because std::isdigit is undefined for negative values, which a plain char
    // above 127 can have.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

ChildProcess startService(const std::string& db, const std::string& addr) {
  return ChildProcess::start(TAVLO_BINARY, {{}, {{"TAVLO_DB", db}, {"TAVLO_ADDR", addr}}});
}

// Every line of the log, checked for the date-and-time prefix and returned without it.
std::vector<std::string> logMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(hasLogPrefix(line)) << line;
    // 20 is the length of the prefix shape in hasLogPrefix; the two must change together. A line
    // with nothing after the prefix gives an empty message, while an empty log gives no messages
    // at all, so callers can check the exact number of lines.
    messages.push_back(line.size() > 20 ? line.substr(20) : "");
  }
  return messages;
}

TEST(Startup, LogsTrimmedAddressThenServes) {
  TempDir dir;
  if (geteuid() == 0) fs::permissions(dir.path(), fs::perms::all);  // user 1000 writes here
  const int port = freeLoopbackPort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  // U+3000 is the ideographic space, so the trimming has to cover more than ASCII blanks. The
  // expected log line holds the bare address.
  auto service = startService((dir.path() / "t.db").string(), " \t" + addr + "\u3000");
  // Waiting for the line break rather than for some text ensures that the first line is complete
  // before it is compared.
  ASSERT_TRUE(service.waitForStderr("\n", 20s)) << service.stderrText();
  EXPECT_EQ(logMessages(service.stderrText()), std::vector<std::string>{"tavlo listening on " + addr});

  std::optional<ParsedResponse> health;
  // The start line precedes the binding of the port, so early connections may be refused. A
  // hundred tries with 50 ms between them allow about five seconds.
  for (int i = 0; i < 100 && !health; ++i) {
    if (auto client = HttpClient::connect("127.0.0.1", port)) health = client->request("GET", "/healthz");
    if (!health) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_TRUE(fs::exists(dir.path() / "t.db"));

  if (geteuid() == 0) {
    // Real, effective, saved and file-system ids all dropped; no supplementary groups left.
    EXPECT_EQ(procStatusField(service.pid(), "Uid"), "\t1000\t1000\t1000\t1000");
    EXPECT_EQ(procStatusField(service.pid(), "Gid"), "\t1000\t1000\t1000\t1000");
    // Finding nothing but blanks means that the list of supplementary groups is empty.
    EXPECT_EQ(procStatusField(service.pid(), "Groups").find_first_not_of(" \t"), std::string::npos);
  } else {
    const std::string me = std::to_string(getuid());
    EXPECT_EQ(procStatusField(service.pid(), "Uid"), "\t" + me + "\t" + me + "\t" + me + "\t" + me);
  }
  service.kill(SIGTERM);
  // Checks only that the process ended in time: any exit status, even 0, makes the optional true.
  EXPECT_TRUE(service.waitExit(10s));
}

TEST(Startup, StoreThatCannotOpenFailsWithoutStartLine) {
  TempDir dir;
  // The directory "missing" does not exist, so the database file cannot be created in it. Port 0
  // lets the system choose, which rules out a port conflict as the cause of the exit.
  auto service = startService((dir.path() / "missing" / "t.db").string(), "127.0.0.1:0");
  EXPECT_EQ(service.waitExit(20s), 1);
  auto messages = logMessages(service.stderrText());
  ASSERT_EQ(messages.size(), 1u) << service.stderrText();
  EXPECT_EQ(messages[0].find("tavlo listening"), std::string::npos);
  EXPECT_EQ(service.stdoutText(), "");
}

TEST(Startup, RootDropsBeforeOpeningTheStore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the drop to user 1000 happens only then";
  TempDir dir;  // mode 0700, owned by root: user 1000 cannot create the database here
  auto service = startService((dir.path() / "t.db").string(), "127.0.0.1:0");
  EXPECT_EQ(service.waitExit(20s), 1);
  auto messages = logMessages(service.stderrText());
  ASSERT_EQ(messages.size(), 1u) << service.stderrText();
  EXPECT_EQ(messages[0].find("tavlo listening"), std::string::npos);
  // Root could have created the file in this directory, so its absence shows that the ids were
  // dropped before the store was opened.
  EXPECT_FALSE(fs::exists(dir.path() / "t.db"));
}

TEST(Startup, MalformedSiteListIsFatalBeforeTheStore) {
  struct Case {
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"TAVLO_ALLOWED_HOSTS", "tavlo.example.com, nas.example.com:8080",
       "TAVLO_ALLOWED_HOSTS: \"nas.example.com:8080\" is not a host name: give names without a scheme or port "
       "(nas.example.com), .example.com for a domain and every name under it, or * for every name"},
      {"TAVLO_ALLOWED_ORIGINS", "https://ui.example.com/",
       "TAVLO_ALLOWED_ORIGINS: \"https://ui.example.com/\" is not an origin: give scheme://host or "
       "scheme://host:port without a path, such as https://ui.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    TempDir dir;
    if (geteuid() == 0) fs::permissions(dir.path(), fs::perms::all);
    const std::string db = (dir.path() / "t.db").string();
    auto service = ChildProcess::start(TAVLO_BINARY, {{}, {{"TAVLO_DB", db}, {"TAVLO_ADDR", "127.0.0.1:0"},
                                                           {c.variable, c.value}}});
    EXPECT_EQ(service.waitExit(20s), 1);
    EXPECT_EQ(logMessages(service.stderrText()), std::vector<std::string>{c.message});
    // The directory is writable for the service, so a missing file means that it stopped before
    // the store and not that creating the database failed.
    EXPECT_FALSE(fs::exists(db));
  }
}

TEST(Startup, SiteListsReachTheChecks) {
  TempDir dir;
  if (geteuid() == 0) fs::permissions(dir.path(), fs::perms::all);
  const int port = freeLoopbackPort();
  auto service = ChildProcess::start(
      TAVLO_BINARY, {{},
                     {{"TAVLO_DB", (dir.path() / "t.db").string()},
                      {"TAVLO_ADDR", "127.0.0.1:" + std::to_string(port)},
                      {"TAVLO_ALLOWED_HOSTS", "tavlo.example.com"},
                      {"TAVLO_ALLOWED_ORIGINS", "https://ui.example.com"}}});
  ASSERT_TRUE(service.waitForStderr("\n", 20s)) << service.stderrText();
  // One connection carries all the requests below, so the service must keep it open even after it
  // has refused one.
  std::optional<HttpClient> client;
  for (int i = 0; i < 100 && !client; ++i) {
    client = HttpClient::connect("127.0.0.1", port);
    if (!client) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(client);
  // Requests are raw text so that Host and Origin go out exactly as written. Content-Length must
  // equal the body's size, 28 bytes for {"name":"UI","startPort":80}; with a wrong value the
  // service would misjudge where the next request begins.
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /tavlo HTTP/1.1\r\nHost: Tavlo.Example.com:8443\r\n\r\n", 200},
      {"GET /tavlo HTTP/1.1\r\nHost: other.example.com\r\n\r\n", 421},
      {"POST /groups HTTP/1.1\r\nHost: tavlo.example.com\r\nOrigin: https://ui.example.com\r\n"
       "Sec-Fetch-Site: cross-site\r\nContent-Length: 28\r\n\r\n{\"name\":\"UI\",\"startPort\":80}",
       201},
      {"POST /groups HTTP/1.1\r\nHost: tavlo.example.com\r\nOrigin: https://evil.example\r\n"
       "Sec-Fetch-Site: cross-site\r\nContent-Length: 28\r\n\r\n{\"name\":\"EV\",\"startPort\":80}",
       403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(client->send(c.request));
    auto answer = client->readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
  }
  service.kill(SIGTERM);
  EXPECT_TRUE(service.waitExit(10s));
  // The whole log is compared: the refused host adds one line, while the refused origin, answered
  // with 403, adds none.
  EXPECT_EQ(logMessages(service.stderrText()),
            (std::vector<std::string>{
                "tavlo listening on 127.0.0.1:" + std::to_string(port),
                "http: refused host name \"other.example.com\" (not an IP address, localhost or a home-network "
                "name); to accept it, add other.example.com to TAVLO_ALLOWED_HOSTS"}));
}

TEST(Startup, ListenerFailuresComeAfterTheStartLine) {
  // A port held by another socket, and addresses that cannot be listened on.
  int holder = socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  // With IPV6_V6ONLY off, the socket holds the port for IPv4 as well as IPv6, so the service finds
  // it busy whichever family it listens on.
  setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  socklen_t len = sizeof any;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  // The zeroed address means every interface and port 0, for which bind picks a free port. This
  // call reads back which one it was, in network byte order.
  getsockname(holder, reinterpret_cast<sockaddr*>(&any), &len);
  const std::string busy = ":" + std::to_string(ntohs(any.sin6_port));

  // One address has its port taken, one has no port at all, and one has a port above the maximum
  // of 65535.
  for (const std::string& addr : {busy, std::string("no-port-here"), std::string("127.0.0.1:99999")}) {
    SCOPED_TRACE(addr);
    TempDir dir;
    if (geteuid() == 0) fs::permissions(dir.path(), fs::perms::all);
    auto service = startService((dir.path() / "t.db").string(), addr);
    EXPECT_EQ(service.waitExit(20s), 1);
    auto messages = logMessages(service.stderrText());
    ASSERT_EQ(messages.size(), 2u) << service.stderrText();
    EXPECT_EQ(messages[0], "tavlo listening on " + addr);
    // Only the presence of an error message is required, since its wording differs with the cause.
    EXPECT_FALSE(messages[1].empty());
    // The store was opened and its schema applied before the listener failed.
    EXPECT_TRUE(fs::exists(dir.path() / "t.db"));
  }
  // The socket has to stay open until the loop is done, because the busy case depends on it.
  close(holder);
}

}  // namespace
}  // namespace tavlo::testing
