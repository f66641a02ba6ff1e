#pragma once
// The whole service in-process, on an ephemeral loopback port with a database in a
// fresh temporary folder, for the API tests.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/site_rules.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace tavlo::store_threads {
class StoreThreads;
}

namespace tavlo::testing {

class TestService {
 public:
  // `rules`: what the checks against web pages accept beyond the built-in rules; the
  // host names they refuse are reported to the server's log.
  explicit TestService(http::ServerOptions options = {}, net::SiteRules rules = {});
  ~TestService();

  std::uint16_t port() const { return server_->port(); }
  std::filesystem::path dbFile() const { return dir_.path() / "tavlo.db"; }

  // A new connection to the service.
  HttpClient connect() const { return server_->connect(); }
  // One request on a new connection; fails the test when no answer arrives.
  ParsedResponse call(std::string_view method, std::string_view target, std::string_view body = {},
                      const Headers& extraHeaders = {}) const;
  // The body of GET /tavlo.
  std::string snapshot() const;
  // The server's log lines so far, the handler's reports included.
  std::vector<std::string> logLines() const { return server_->logLines(); }

 private:
  TempDir dir_;
  std::unique_ptr<store_threads::StoreThreads> storeThreads_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace tavlo::testing
