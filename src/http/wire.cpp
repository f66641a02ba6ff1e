#include "http/wire.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>
#include <ctime>

#include "http/ascii.hpp"

namespace tavlo::http {

namespace {

bool ownedByServer(std::string_view name) {
  return equalsIgnoringAsciiCase(name, "Content-Length") || equalsIgnoringAsciiCase(name, "Transfer-Encoding") ||
         equalsIgnoringAsciiCase(name, "Connection");
}

void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

template <class Number>
void appendNumber(std::string& out, Number value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::string httpDate(std::chrono::system_clock::time_point when) {
  // Written out by hand: strftime's names follow the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::string out;
  out.append(kDays[utc.tm_wday]).append(", ");
  appendTwoDigits(out, utc.tm_mday);
  out.append(" ").append(kMonths[utc.tm_mon]).append(" ").append(std::to_string(utc.tm_year + 1900)).append(" ");
  appendTwoDigits(out, utc.tm_hour);
  out.push_back(':');
  appendTwoDigits(out, utc.tm_min);
  out.push_back(':');
  appendTwoDigits(out, utc.tm_sec);
  out.append(" GMT");
  return out;
}

std::string_view currentHttpDate() {
  thread_local std::time_t formattedAt = -1;
  thread_local std::string text;
  const auto now = std::chrono::system_clock::now();
  if (const std::time_t second = std::chrono::system_clock::to_time_t(now); second != formattedAt) {
    text = httpDate(now);
    formattedAt = second;
  }
  return text;
}

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

void appendResponseHead(std::string& out, const Response& res, const Framing& framing) {
  namespace bhttp = boost::beast::http;
  auto known = bhttp::int_to_status(static_cast<unsigned>(res.status));
  std::string_view reason = known == bhttp::status::unknown ? std::string_view() : std::string_view(bhttp::obsolete_reason(known));

  out.append("HTTP/1.1 ");
  appendNumber(out, res.status);
  out.push_back(' ');
  out.append(reason).append("\r\n");
  std::string_view lines = res.headerLines();
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n") + 2;
    const std::string_view line = lines.substr(0, end);
    if (!ownedByServer(line.substr(0, line.find(':')))) out.append(line);
    lines.remove_prefix(end);
  }
  if (!res.find("Date")) appendHeader(out, "Date", framing.date);
  if (statusHasBody(res.status)) {
    out.append("Content-Length: ");
    appendNumber(out, res.body.size());
    out.append("\r\n");
  }
  if (framing.close) {
    appendHeader(out, "Connection", "close");
  } else if (framing.keepAlive) {
    appendHeader(out, "Connection", "keep-alive");
  }
  out.append("\r\n");
}

}  // namespace tavlo::http
