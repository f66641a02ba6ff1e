#pragma once
// The built executable serving on a loopback port over a given database file, for tests
// that kill it, restart it or starve it of resources.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace tavlo::testing {

struct ServiceProcessOptions {
  // The open-files limit (soft and hard) the service starts under; nullopt keeps the
  // test's own.
  std::optional<int> openFilesLimit;
  // The executable to run; the one built with the tests when empty.
  std::string binary;
};

class ServiceProcess {
 public:
  // Starts the service on `dbFile` and waits until it answers GET /healthz; throws when
  // it does not within a generous bound (for instance because it exited).
  static ServiceProcess start(const std::filesystem::path& dbFile, ServiceProcessOptions options = {});

  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return process_; }

  // A new connection; nullopt when the service takes none.
  std::optional<HttpClient> connect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // One request on a new connection; nullopt when no answer arrives.
  std::optional<ParsedResponse> call(std::string_view method, std::string_view target,
                                     std::string_view body = {}) const;
  // Kills the service at once (no chance to tidy up) and waits for it to end.
  void kill();

 private:
  ServiceProcess(ChildProcess process, std::uint16_t port) : process_(std::move(process)), port_(port) {}

  ChildProcess process_;
  std::uint16_t port_;
};

// Lets the service write in `dir`: when the tests run as root, the service gives up root
// for user 1000 before it opens its database.
void letServiceWrite(const std::filesystem::path& dir);

}  // namespace tavlo::testing
