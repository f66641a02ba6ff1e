#pragma once
// The request and answer as the handler layer sees them: plain values, free of the
// HTTP library, so that routing and endpoints can be tested and fuzzed without sockets.
// A connection keeps one of each and reuses their storage from request to request.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::http {

// Request bodies are read through this limit; bytes past it look like the end of the body.
inline constexpr std::size_t kBodyLimit = 1 << 20;

// One header's value, or none. Clearing keeps the storage, so that a connection's values
// longer than the small-string buffer are allocated once, not again for every request
// (std::optional<std::string> frees them on reset).
class HeaderValue {
 public:
  HeaderValue() = default;
  explicit HeaderValue(std::string_view value) { assign(value); }

  void assign(std::string_view value) {
    text_.assign(value);
    present_ = true;
  }
  void reset() {
    text_.clear();
    present_ = false;
  }
  bool has_value() const { return present_; }
  explicit operator bool() const { return present_; }
  std::string_view operator*() const { return text_; }

 private:
  std::string text_;
  bool present_ = false;
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  // The request-target in origin form, e.g. "/tavlo?x=1": as sent, or the path and query
  // of an absolute-form target ("http://nas:8080/tavlo?x=1"); "*" for OPTIONS *.
  std::string target;
  std::string body;    // at most kBodyLimit bytes
  std::string remote;  // client address for logs, e.g. "127.0.0.1:51234"
  // Which name the client asked for and which site sent the request, for the checks
  // against web pages. The host is the one Host header, or the authority of an
  // absolute-form target; of Origin and Sec-Fetch-Site the first line counts.
  HeaderValue host{};
  HeaderValue origin{};
  HeaderValue fetchSite{};  // Sec-Fetch-Site

  // Ready for the next request on the same connection (whose `remote` stays); every
  // text keeps its storage.
  void clear();
};

class Response {
 public:
  int status = 200;
  std::string body;
  // Bytes other answers share (an answer kept between requests): when set, the body
  // sent in place of `body`, as it is, without a copy.
  std::shared_ptr<const std::string> sharedBody;

  // The body that is sent.
  std::string_view bodyBytes() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }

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
