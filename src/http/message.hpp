#pragma once
// The request and answer as the handler layer sees them: plain values, free of the
// HTTP library, so that routing and endpoints can be tested and fuzzed without sockets.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::http {

// Request bodies are read through this limit; bytes past it look like the end of the body.
inline constexpr std::size_t kBodyLimit = 1 << 20;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // request-target as sent, e.g. "/tavlo?x=1"
  std::string body;    // at most kBodyLimit bytes
  std::string remote;  // client address for logs, e.g. "127.0.0.1:51234"
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces any header of the same name (names compare ignoring ASCII case).
  void set(std::string_view name, std::string value);
  // The value of the named header, or nullptr.
  const std::string* find(std::string_view name) const;
};

}  // namespace tavlo::http
