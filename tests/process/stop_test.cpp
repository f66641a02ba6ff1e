// Stopping the service the way its container does: tini runs as PID 1 of a PID namespace
// of its own, with the service as its child. The service has no signal handlers; a
// SIGTERM sent to PID 1 must reach it through tini and end everything at once, and
// every write it acknowledged must be in the database afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/ports.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace tavlo::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kStartLimit = 30s;
// What a container runtime's stop should cost: the signal, the service's end, tini's end.
constexpr auto kStopLimit = 1s;

// The executable `name` as found on PATH, or nullopt.
std::optional<std::string> onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

std::vector<pid_t> childrenOf(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream file("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

// Whether the process runs the executable at `path`, which is then mapped into it. Its
// /proc/<pid>/exe names the executable only natively: a binary of another architecture
// runs under the emulator registered with binfmt_misc, which is the process's exe.
bool runsExecutable(pid_t pid, const fs::path& path) {
  const std::string mapped = " " + fs::canonical(path).string();
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(mapped)) return true;
  }
  return false;
}

bool answersHealth(std::uint16_t port) {
  auto client = HttpClient::connect("127.0.0.1", port, 2s);
  if (!client) return false;
  auto answer = client->request("GET", "/healthz");
  return answer && answer->status == 200;
}

struct Namespaced {
  ChildProcess unshare;  // the process this test started; it waits for tini
  pid_t init;            // tini, as the host sees it
  pid_t service;         // the service, tini's child
  std::uint16_t port;
};

class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a new PID namespace is made with unshare --pid";
    unshare_ = onPath("unshare");
    tini_ = onPath("tini");
    if (!unshare_ || !tini_) GTEST_SKIP() << "needs unshare (util-linux) and tini on PATH";
    auto probe = ChildProcess::start(*unshare_, {{"--pid", "--fork", "--kill-child", "true"}, {}});
    const auto status = probe.waitExit(10s);
    if (status != 0) {
      GTEST_SKIP() << "unshare --pid --fork cannot make a PID namespace here: " << probe.stderrText();
    }
    letServiceWrite(dir_.path());
  }

  // The service under tini in a PID namespace of its own, as the image starts it, once it
  // answers GET /healthz. --kill-child ends the namespace should this test end first.
  Namespaced start() {
    std::string failures;
    // The free port may be taken by someone else before the service binds it: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto port = static_cast<std::uint16_t>(freeLoopbackPort());
      ChildOptions options;
      options.args = {"--pid", "--fork", "--kill-child", *tini_, "--", TAVLO_BINARY};
      options.env = {{"TAVLO_DB", db().string()}, {"TAVLO_ADDR", "127.0.0.1:" + std::to_string(port)}};
      auto process = ChildProcess::start(*unshare_, options);
      const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
      while (std::chrono::steady_clock::now() < deadline && !process.waitExit(0ms)) {
        if (answersHealth(port)) {
          const auto inits = childrenOf(process.pid());
          if (inits.size() != 1) throw std::runtime_error("unshare should have one child, tini");
          const auto services = childrenOf(inits[0]);
          if (services.size() != 1) throw std::runtime_error("tini should have one child, the service");
          return {std::move(process), inits[0], services[0], port};
        }
        std::this_thread::sleep_for(20ms);
      }
      process.kill(SIGKILL);
      process.waitExit(10s);
      failures += "[" + process.stderrText() + "]";
    }
    throw std::runtime_error("the service did not start under tini: " + failures);
  }

  fs::path db() const { return dir_.path() / "tavlo.db"; }

  TempDir dir_;
  std::optional<std::string> unshare_;
  std::optional<std::string> tini_;
};

TEST_F(Stop, SigtermToPidOneEndsTheServiceAtOnceAndKeepsAcknowledgedWrites) {
  auto running = start();
  // The arrangement of the image: tini is PID 1 of the namespace, the service runs the
  // built binary as its child.
  const std::string nspid = procStatusField(running.init, "NSpid");
  EXPECT_TRUE(nspid.ends_with("\t1")) << "tini's NSpid:" << nspid;
  EXPECT_TRUE(runsExecutable(running.service, TAVLO_BINARY))
      << "the service's process runs " << fs::read_symlink("/proc/" + std::to_string(running.service) + "/exe");

  // One write of each kind, each acknowledged before the next.
  auto client = HttpClient::connect("127.0.0.1", running.port);
  ASSERT_TRUE(client);
  std::vector<std::string> groups;  // as the service answered: the same text is in GET /tavlo
  for (const std::string name : {"Web", "Media"}) {
    auto created = client->request("POST", "/groups", R"({"name":")" + name + R"(","startPort":8000})");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    // The answer ends with a line break; in the state the object is followed by , or ].
    groups.push_back(created->body.substr(0, created->body.find_last_not_of('\n') + 1));
  }
  const std::string groupId = groups[0].substr(groups[0].find("g-"), 34);
  struct Write {
    std::string method, target, body;
    std::string stored;  // as it appears in GET /tavlo
  };
  const std::vector<Write> writes = {
      {"PUT", "/assignments", R"({"ruleKey":"tcp:80","groupId":")" + groupId + R"("})",
       R"("tcp:80":")" + groupId + R"(")"},
      {"PUT", "/schemes", R"({"ruleKey":"tcp:80","scheme":"https"})", R"("tcp:80":"https")"},
      {"PUT", "/notes", R"({"key":"target:nas","text":"living room"})", R"("target:nas":"living room")"},
  };
  for (const auto& w : writes) {
    auto answer = client->request(w.method, w.target, w.body);
    ASSERT_TRUE(answer) << w.target;
    ASSERT_EQ(answer->status, 204) << w.target << " " << answer->body;
  }

  // Notes written one after another on a kept-alive connection until the service is
  // gone; the signal lands among them.
  std::atomic<int> acknowledged = 0;
  std::jthread writer([&](std::stop_token stop) {
    auto notes = HttpClient::connect("127.0.0.1", running.port);
    for (int i = 0; notes && !stop.stop_requested(); ++i) {
      const std::string body = R"({"key":"peer:w)" + std::to_string(i) + R"(","text":"note )" + std::to_string(i) + R"("})";
      auto answer = notes->request("PUT", "/notes", body);
      if (!answer || answer->status != 204) return;
      acknowledged = i + 1;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (acknowledged < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GE(acknowledged, 20) << "the notes were not acknowledged";

  // What a container runtime does on stop: SIGTERM to the namespace's PID 1. unshare
  // itself blocks SIGTERM and passes nothing on, so the signal goes to tini directly.
  ASSERT_EQ(::kill(running.init, SIGTERM), 0);
  const auto stopLimit = scaled(kStopLimit);
  const auto status = running.unshare.waitExit(stopLimit);
  ASSERT_TRUE(status) << "still running " << stopLimit.count() << " ms after SIGTERM";
  // tini exits with 128 + the signal that ended its child: the service died of SIGTERM.
  EXPECT_EQ(*status, 128 + SIGTERM) << running.unshare.stderrText();
  writer.join();
  const int written = acknowledged;

  // The database as a new service reads it.
  auto restarted = ServiceProcess::start(db());
  auto state = restarted.call("GET", "/tavlo");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->status, 200);
  for (const auto& group : groups) EXPECT_NE(state->body.find(group), std::string::npos) << group;
  for (const auto& w : writes) EXPECT_NE(state->body.find(w.stored), std::string::npos) << w.stored;
  int missing = 0;
  for (int i = 0; i < written; ++i) {
    const std::string note = R"("peer:w)" + std::to_string(i) + R"(":"note )" + std::to_string(i) + R"(")";
    if (state->body.find(note) == std::string::npos) ++missing;
  }
  EXPECT_EQ(missing, 0) << "of " << written << " acknowledged notes; state: " << state->body;
  restarted.kill();
}

}  // namespace
}  // namespace tavlo::testing
