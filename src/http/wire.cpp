#include "http/wire.hpp"

#include <boost/beast/http/status.hpp>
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

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string responseHead(const Response& res, const Framing& framing) {
  namespace bhttp = boost::beast::http;
  auto known = bhttp::int_to_status(static_cast<unsigned>(res.status));
  std::string_view reason = known == bhttp::status::unknown ? std::string_view() : std::string_view(bhttp::obsolete_reason(known));

  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " ";
  head.append(reason).append("\r\n");
  for (const auto& [name, value] : res.headers) {
    if (!ownedByServer(name)) appendHeader(head, name, value);
  }
  if (res.find("Date") == nullptr) appendHeader(head, "Date", framing.date);
  if (statusHasBody(res.status)) appendHeader(head, "Content-Length", std::to_string(res.body.size()));
  if (framing.close) {
    appendHeader(head, "Connection", "close");
  } else if (framing.keepAlive) {
    appendHeader(head, "Connection", "keep-alive");
  }
  head.append("\r\n");
  return head;
}

}  // namespace tavlo::http
