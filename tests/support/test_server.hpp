#pragma once
// A real server (on 127.0.0.1 unless told otherwise) with the given handler, run on a
// thread of its own; the server's log lines are kept. Asio stays out of this header.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"
#include "support/http_client.hpp"

namespace tavlo::testing {

class TestServer {
 public:
  explicit TestServer(http::Handler handler, http::ServerOptions options = {},
                      std::string_view listenAddress = "127.0.0.1:0");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // A new connection to the server; throws when none can be made.
  HttpClient connect() const;

  // Adds a line to the server's log, as the handler's own reports do.
  void log(std::string_view line) const;
  std::vector<std::string> logLines() const;
  // Waits until the log holds at least `count` lines; false when the time is up.
  bool waitForLogLines(std::size_t count, std::chrono::milliseconds limit) const;

  // Stops serving and joins the thread; later calls do nothing.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::testing
