/*
 * Builds the text of a response head: status line, the handler's headers, then the fields that
 * describe the message and the connection, and a closing empty line. The body itself is not
 * appended. Headers that the server decides are filtered out of the handler's lines, so they
 * cannot appear twice or contradict the real framing. Dates are formatted separately, with the
 * current one cached per thread.
 */
#include "http/wire.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

#include "net/ascii.hpp"

namespace tavlo::http {

namespace {

bool ownedByServer(std::string_view name) {
  return net::equalsIgnoringAsciiCase(name, "Content-Length") ||
         net::equalsIgnoringAsciiCase(name, "Transfer-Encoding") || net::equalsIgnoringAsciiCase(name, "Connection");
}

// Expects 0 to 99: 7 gives "07".
void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

template <class Number>
void appendNumber(std::string& out, Number value) {
  // to_chars writes no terminator, so the returned pointer marks the end. The longest 64-bit
  // integer takes 20 characters.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string httpDate(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Written out by hand: strftime's names follow the locale. The calendar comes from the
  // clock's own 64-bit count, not from time_t, which is 32 bits wide on Debian 12's armhf
  // and would turn 2038 into 1901.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the past, so times before 1970 also get the right day and a time of day
  // that is not negative.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  std::string out;
  // c_encoding() counts from Sunday as 0, matching kDays. The epoch has 4 and gives "Thu, 01 Jan
  // 1970 00:00:00 GMT".
  out.append(kDays[weekday{day}.c_encoding()]).append(", ");
  appendTwoDigits(out, static_cast<int>(static_cast<unsigned>(date.day())));
  out.append(" ").append(kMonths[static_cast<unsigned>(date.month()) - 1]).append(" ");
  appendNumber(out, static_cast<int>(date.year()));
  out.push_back(' ');
  appendTwoDigits(out, static_cast<int>(time.hours().count()));
  out.push_back(':');
  appendTwoDigits(out, static_cast<int>(time.minutes().count()));
  out.push_back(':');
  appendTwoDigits(out, static_cast<int>(time.seconds().count()));
  out.append(" GMT");
  return out;
}

// Each thread has its own copy, so no lock is needed. The view is good only until the same thread
// calls again in another second.
std::string_view currentHttpDate() {
  using namespace std::chrono;
  thread_local sys_seconds formattedAt{seconds::min()};
  thread_local std::string text;
  const auto now = system_clock::now();
  // Testing for a difference rather than a later time also refreshes the text when the clock is
  // set back.
  if (const auto second = floor<seconds>(now); second != formattedAt) {
    text = httpDate(now);
    formattedAt = second;
  }
  return text;
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void appendResponseHead(std::string& out, const Response& res, const Framing& framing) {
  namespace bhttp = boost::beast::http;
  auto known = bhttp::int_to_status(static_cast<unsigned>(res.status));
  // A status the library does not know, such as 299, gets an empty reason, but the space after the
  // number stays.
  std::string_view reason = known == bhttp::status::unknown ? std::string_view() : std::string_view(bhttp::obsolete_reason(known));

  out.append("HTTP/1.1 ");
  appendNumber(out, res.status);
  out.push_back(' ');
  out.append(reason).append("\r\n");
  std::string_view lines = res.headerLines();
  while (!lines.empty()) {
    // Relies on every line ending in CRLF: for "X-A: 1\r\n" find gives 6 and end is 8.
    const std::size_t end = lines.find("\r\n") + 2;
    const std::string_view line = lines.substr(0, end);
    if (!ownedByServer(line.substr(0, line.find(':')))) out.append(line);
    lines.remove_prefix(end);
  }
  // A Date set by the handler wins.
  if (!res.find("Date")) appendHeader(out, "Date", framing.date);
  if (statusHasBody(res.status)) {
    // Written for an empty body too, as 0, so the client knows that nothing follows.
    out.append("Content-Length: ");
    appendNumber(out, res.bodyBytes().size());
    out.append("\r\n");
  }
  // Close takes precedence when both flags are set. With neither, no Connection line is sent and
  // the protocol version's default applies.
  if (framing.close) {
    appendHeader(out, "Connection", "close");
  } else if (framing.keepAlive) {
    appendHeader(out, "Connection", "keep-alive");
  }
  out.append("\r\n");
}

}  // namespace tavlo::http
