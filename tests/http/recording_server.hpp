#pragma once
// A real server whose handler records each request and answers 200 with
// "<method> <target> <body size>" and the header "X-Handler: called". Two targets
// behave differently: "/throw" throws kHandlerFailure, "/status/<code>" answers that
// code with kStatusBody.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.hpp"
#include "support/test_server.hpp"

namespace tavlo::testing {

inline constexpr const char* kHandlerFailure = "handler failed on purpose";
inline constexpr std::string_view kStatusBody = "body the status does not allow";

class RecordingServer {
 public:
  explicit RecordingServer(http::ServerOptions options = {}, std::string_view listenAddress = "127.0.0.1:0");

  std::uint16_t port() const { return server_.port(); }
  HttpClient connect() const { return server_.connect(); }
  std::vector<std::string> logLines() const { return server_.logLines(); }
  bool waitForLogLines(std::size_t count, std::chrono::milliseconds limit) const {
    return server_.waitForLogLines(count, limit);
  }

  // What the handler has seen so far.
  std::vector<http::Request> requests() const;

 private:
  struct Record {
    std::mutex mutex;
    std::vector<http::Request> requests;
  };
  static http::Handler handlerFor(std::shared_ptr<Record> record);

  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  TestServer server_;
};

// A server with a short header time limit, so that time-outs show quickly.
inline constexpr std::chrono::milliseconds kShortHeaderTimeout{300};
http::ServerOptions shortTimeoutOptions();

}  // namespace tavlo::testing
