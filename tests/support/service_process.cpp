/*
 * Runs the service as a child process and hands it back once its health check succeeds. Starting
 * picks a free port, launches the binary with its database and address in the environment, then
 * polls until the service answers, exits or runs out of time. After three failed attempts it
 * throws with the stderr text of them all.
 */
#include "support/service_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/ports.hpp"

namespace tavlo::testing {

namespace {

using namespace std::chrono_literals;

ChildProcess launch(const std::filesystem::path& dbFile, std::uint16_t port, const ServiceProcessOptions& options) {
  ChildOptions child;
  child.env = {{"TAVLO_DB", dbFile.string()}, {"TAVLO_ADDR", "127.0.0.1:" + std::to_string(port)}};
  const std::string binary = options.binary.empty() ? std::string(TAVLO_BINARY) : options.binary;
  if (!options.openFilesLimit) return ChildProcess::start(binary, child);
  // The shell sets the limit and then becomes the service, keeping its process id.
  const std::string limit = std::to_string(*options.openFilesLimit);
  // After -c and the script, sh takes the next argument as $0, so a path with spaces arrives
  // whole. If ulimit fails, && keeps the service from running without its limit.
  child.args = {"-c", "ulimit -n " + limit + " && exec \"$0\"", binary};
  return ChildProcess::start("/bin/sh", child);
}

// A refused connection, a missing answer and a status other than 200 all count as not ready yet,
// so the caller can simply ask again.
bool answersHealth(std::uint16_t port) {
  auto client = HttpClient::connect("127.0.0.1", port, 2s);
  if (!client) return false;
  auto answer = client->request("GET", "/healthz");
  return answer && answer->status == 200;
}

}  // namespace

ServiceProcess ServiceProcess::start(const std::filesystem::path& dbFile, ServiceProcessOptions options) {
  std::string failures;
  // The free port may be taken by someone else before the service binds it: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto port = static_cast<std::uint16_t>(freeLoopbackPort());
    ChildProcess process = launch(dbFile, port, options);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // An exited child ends this attempt at once instead of using up the 30 seconds.
      if (process.waitExit(0ms)) break;
      if (answersHealth(port)) return ServiceProcess(std::move(process), port);
      std::this_thread::sleep_for(20ms);
    }
    // After the deadline the child may still be running; it is ended before the next attempt
    // launches another on the same database file.
    process.kill(SIGKILL);
    process.waitExit(10s);
    failures += "[" + process.stderrText() + "]";
  }
  throw std::runtime_error("the service did not start: " + failures);
}

std::optional<HttpClient> ServiceProcess::connect(std::chrono::milliseconds timeout) const {
  return HttpClient::connect("127.0.0.1", port_, timeout);
}

std::optional<ParsedResponse> ServiceProcess::call(std::string_view method, std::string_view target,
                                                   std::string_view body) const {
  auto client = connect();
  if (!client) return std::nullopt;
  return client->request(method, target, body);
}

void ServiceProcess::kill() {
  process_.kill(SIGKILL);
  if (!process_.waitExit(30s)) throw std::runtime_error("the killed service did not end");
}

void letServiceWrite(const std::filesystem::path& dir) {
  // For any other user the directory's mode is left as it is.
  if (geteuid() == 0) std::filesystem::permissions(dir, std::filesystem::perms::all);
}

}  // namespace tavlo::testing
