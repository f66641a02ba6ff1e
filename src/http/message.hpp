#pragma once
// The request and answer as the handler layer sees them: plain values, free of the
// HTTP library, so that routing and endpoints can be tested and fuzzed without sockets.
// A connection keeps one of each and reuses their storage from request to request.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::http {

// Request bodies are read through this limit; bytes past it look like the end of the body.
inline constexpr std::size_t kBodyLimit = 1 << 20;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // request-target as sent, e.g. "/tavlo?x=1"
  std::string body;    // at most kBodyLimit bytes
  std::string remote;  // client address for logs, e.g. "127.0.0.1:51234"
  // The headers that tell which name the client asked for and which site sent the
  // request (the first of each; nullopt when absent), for the checks against web pages.
  std::optional<std::string> host{};
  std::optional<std::string> origin{};
  std::optional<std::string> fetchSite{};  // Sec-Fetch-Site

  // Ready for the next request on the same connection (whose `remote` stays); the
  // method, target and body keep their storage.
  void clear();
};

class Response {
 public:
  int status = 200;
  std::string body;

  // Replaces the header of the same name (names compare ignoring ASCII case) in its
  // place, so that answers list their headers in a stable order, or adds it. Values
  // are the server's own texts and must not contain CR or LF.
  void set(std::string_view name, std::string_view value);
  // The value of the named header.
  std::optional<std::string_view> find(std::string_view name) const;
  // Every header as "Name: value\r\n", in order.
  std::string_view headerLines() const { return headers_; }

  // Back to an empty 200 answer, keeping the storage for the next one.
  void clear();

 private:
  std::string headers_;
};

}  // namespace tavlo::http
