/*
 * Pins down the exact bytes of a response head, including the date format inside it. Each row of
 * the head table builds a Response through Answer, adds the server's framing and compares the
 * whole text, so the order and spelling of headers count as much as their values. The date is
 * passed in through Framing, which keeps the expected text independent of the clock.
 */
#include "http/wire.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavlo::http::Framing;
using tavlo::http::httpDate;
using tavlo::http::Response;
using tavlo::http::appendResponseHead;

// The last two rows lie exactly 2^31 and 2^32 seconds after the start of 1970, the first values
// that no longer fit a signed and an unsigned 32-bit count.
TEST(HttpDate, WritesImfFixdateInUtc) {
  using namespace std::chrono;
  struct Case {
    sys_seconds when;
    const char* text;
  } cases[] = {
      {sys_days{1994y / November / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
      {sys_days{2031y / December / 31} + 12h + 5min + 9s, "Wed, 31 Dec 2031 12:05:09 GMT"},
      // Past a 32-bit time_t (armhf on Debian 12), and past an unsigned one.
      {sys_days{2038y / January / 19} + 3h + 14min + 8s, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {sys_days{2106y / February / 7} + 6h + 28min + 16s, "Sun, 07 Feb 2106 06:28:16 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(httpDate(c.when), c.text);
    EXPECT_EQ(httpDate(c.when + milliseconds(999)), c.text) << "fractions of a second are cut, not rounded";
  }
}

// An answer as a handler would build it, header by header.
struct Answer {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  Response build() const {
    Response res;
    res.status = status;
    // Headers are set in list order, and the expected heads rely on that order being kept.
    for (const auto& [name, value] : headers) res.set(name, value);
    res.body = body;
    return res;
  }
};

// Content-Length comes from the body and not from the handler: "abc" gives 3 although the handler
// set 99. Names are matched without regard to case, so "CONNECTION" is dropped too. A handler's
// own Date suppresses the server's and keeps its lower-case name. The 204 row has a body but still
// gets no length.
TEST(ResponseHead, WritesStatusHeadersAndTheServersFraming) {
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    Answer answer;
    // After the date come two flags: the first true gives "Connection: close", the second
    // "Connection: keep-alive", and with both false there is no Connection header.
    Framing framing;
    std::string head;
  } cases[] = {
      {"plain answer",
       {200, {{"Content-Type", "text/plain"}}, "hello"},
       {date, false, false},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: " + date + "\r\nContent-Length: 5\r\n\r\n"},
      {"empty body still has a length",
       {201, {}, ""},
       {date, false, false},
       "HTTP/1.1 201 Created\r\nDate: " + date + "\r\nContent-Length: 0\r\n\r\n"},
      {"204 has no length even with a body",
       {204, {{"Cache-Control", "no-store"}}, "dropped"},
       {date, false, false},
       "HTTP/1.1 204 No Content\r\nCache-Control: no-store\r\nDate: " + date + "\r\n\r\n"},
      {"304 has no length",
       {304, {}, ""},
       {date, false, false},
       "HTTP/1.1 304 Not Modified\r\nDate: " + date + "\r\n\r\n"},
      {"closing",
       {400, {}, "bad"},
       {date, true, false},
       "HTTP/1.1 400 Bad Request\r\nDate: " + date + "\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"},
      {"keep-alive for HTTP/1.0",
       {200, {}, "ok"},
       {date, false, true},
       "HTTP/1.1 200 OK\r\nDate: " + date + "\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n"},
      {"framing headers of the handler give way",
       {200, {{"content-length", "99"}, {"Transfer-Encoding", "chunked"}, {"X-A", "1"}, {"CONNECTION", "close"}}, "abc"},
       {date, false, false},
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nDate: " + date + "\r\nContent-Length: 3\r\n\r\n"},
      {"the handler's own Date stays",
       {200, {{"date", "Mon, 01 Jan 2001 00:00:00 GMT"}}, ""},
       {date, false, false},
       "HTTP/1.1 200 OK\r\ndate: Mon, 01 Jan 2001 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n"},
      {"status without a known reason",
       {299, {}, ""},
       {date, false, false},
       "HTTP/1.1 299 \r\nDate: " + date + "\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Text already in the buffer must survive, since the function appends and does not assign.
    std::string head = "kept ";
    appendResponseHead(head, c.answer.build(), c.framing);
    EXPECT_EQ(head, "kept " + c.head);
  }
}

}  // namespace
