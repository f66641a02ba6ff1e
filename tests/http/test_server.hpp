#pragma once
// A real server on 127.0.0.1 with a small recording handler, run on its own thread.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "support/http_client.hpp"

namespace tavlo::testing {

// The handler answers 200 with "<method> <target> <body size>" and the header
// "X-Handler: called", and records each request. Two targets behave differently:
// "/throw" throws kHandlerFailure, "/status/<code>" answers that code with kStatusBody.
inline constexpr const char* kHandlerFailure = "handler failed on purpose";
inline constexpr std::string_view kStatusBody = "body the status does not allow";

class TestServer {
 public:
  explicit TestServer(http::ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  HttpClient connect() const;

  // What the handler has seen so far, and the server's log lines.
  std::vector<http::Request> requests() const;
  std::vector<std::string> logLines() const;
  // Waits until the log holds at least `count` lines; false when the time is up.
  bool waitForLogLines(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  std::vector<http::Request> requests_;
  std::vector<std::string> log_;
  boost::asio::io_context io_;
  std::optional<http::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A server with a short header time limit, so that time-outs show quickly.
inline constexpr std::chrono::milliseconds kShortHeaderTimeout{300};
http::ServerOptions shortTimeoutOptions();

}  // namespace tavlo::testing
