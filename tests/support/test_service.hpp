#pragma once
// The whole service in-process, on an ephemeral loopback port with a database in a
// fresh temporary folder, for the API tests.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "handlers/store_thread.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {

class TestService {
 public:
  explicit TestService(http::ServerOptions options = {});
  ~TestService();

  std::uint16_t port() const { return port_; }
  std::filesystem::path dbFile() const { return dir_.path() / "tavlo.db"; }

  // A new connection to the service.
  HttpClient connect() const;
  // One request on a new connection; fails the test when no answer arrives.
  ParsedResponse call(std::string_view method, std::string_view target, std::string_view body = {},
                      const Headers& extraHeaders = {}) const;
  // The body of GET /tavlo.
  std::string snapshot() const;

 private:
  TempDir dir_;
  std::unique_ptr<handlers::StoreThread> store_;
  boost::asio::io_context io_;
  std::optional<http::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tavlo::testing
