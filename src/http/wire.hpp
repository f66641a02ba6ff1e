#pragma once
// How an answer goes on the wire: status line, headers and the framing the server owns.
#include <chrono>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace tavlo::http {

// IMF-fixdate in UTC, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point when);

// httpDate(now), formatted once per second per thread; valid until the next call on
// the same thread.
std::string_view currentHttpDate();

// 1xx, 204 and 304 answers carry neither a body nor a Content-Length.
bool statusHasBody(int status);

// What the server adds to an answer besides the handler's headers.
struct Framing {
  std::string_view date;   // the Date value, unless the answer sets its own
  bool close = false;      // "Connection: close": this answer ends the connection
  bool keepAlive = false;  // "Connection: keep-alive", for HTTP/1.0 clients that asked for it
};

// Appends the status line and headers up to and including the empty line to `out`.
// Content-Length is the exact size of the body sent (Response::bodyBytes) (also for HEAD, whose body is not sent); the
// handler's own Content-Length, Transfer-Encoding and Connection headers give way to
// the server's.
void appendResponseHead(std::string& out, const Response& res, const Framing& framing);

}  // namespace tavlo::http
