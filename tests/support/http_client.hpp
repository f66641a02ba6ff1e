#pragma once
// A small blocking HTTP/1.1 client over a plain loopback socket, for tests. It sends raw
// bytes (so a test can send malformed or pipelined requests) and reads answers one at a
// time, keeping whatever arrives past the current answer for the next read.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ParsedResponse {
  std::string version;  // e.g. "HTTP/1.1"
  int status = 0;
  std::string reason;
  Headers headers;  // in arrival order, duplicates kept
  std::string body;

  // The first value of the named header (name compared ignoring ASCII case), or nullptr.
  const std::string* header(std::string_view name) const;
  // Every value of the named header, in arrival order.
  std::vector<std::string> headerValues(std::string_view name) const;
};

class HttpClient {
 public:
  // Connects to host:port (a numeric address such as "127.0.0.1" or "::1"); every later
  // read waits at most `timeout`. Nullopt when the connection cannot be made.
  static std::optional<HttpClient> connect(const std::string& host, std::uint16_t port,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Writes all of `raw`; false when the connection refused part of it.
  bool send(std::string_view raw);
  // Reads one answer; nullopt on end of stream, error, time-out or a malformed answer.
  // The body is Content-Length bytes; a HEAD answer, a 1xx, 204 and 304 have none
  // whatever their headers say.
  std::optional<ParsedResponse> readResponse(bool headRequest = false);
  // True when the peer closes the connection (end of stream or reset) within `timeout`;
  // bytes that arrive meanwhile are kept for the next read.
  bool closedByPeer(std::chrono::milliseconds timeout);
  // Sends a well-formed HTTP/1.1 request (Host and, for a body, Content-Length added)
  // and reads its answer.
  std::optional<ParsedResponse> request(std::string_view method, std::string_view target,
                                        std::string_view body = {}, const Headers& extraHeaders = {});
  // Ends the sending direction, as a client does that has nothing more to say.
  void shutdownWrite();
  // The port of this end of the connection, as the server sees it.
  std::uint16_t localPort() const;

  // Builds the raw bytes of a well-formed HTTP/1.1 request.
  static std::string buildRequest(std::string_view method, std::string_view target,
                                  std::string_view body = {}, const Headers& extraHeaders = {});

 private:
  HttpClient(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  // Appends what the socket has to `buffered_`, waiting until `deadline`; false on end
  // of stream, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);
  // Makes sure `buffered_` holds at least `size` bytes.
  bool need(std::size_t size, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buffered_;
  bool eof_ = false;
};

}  // namespace tavlo::testing
