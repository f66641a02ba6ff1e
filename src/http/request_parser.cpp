#include "http/request_parser.hpp"

#include <algorithm>

#include "http/ascii.hpp"

namespace tavlo::http {

RequestParser::RequestParser(Request& into) : into_(into) {
  body_limit(boost::none);  // bodies are bounded by what is kept, not refused
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  into_.method.assign(method.data(), method.size());
  into_.target.assign(target.data(), target.size());
  version_ = version;
}

namespace {

// Keeps the first of several lines of one header.
void keepFirst(std::optional<std::string>& into, boost::beast::string_view value) {
  if (!into) into.emplace(value.data(), value.size());
}

}  // namespace

void RequestParser::on_field_impl(boost::beast::http::field name, string_view, string_view value, error_code&) {
  using boost::beast::http::field;
  switch (name) {
    case field::expect:
      expectsContinue_ = version_ >= 11 && equalsIgnoringAsciiCase(std::string_view(value), "100-continue");
      break;
    case field::host:
      keepFirst(into_.host, value);
      break;
    case field::origin:
      keepFirst(into_.origin, value);
      break;
    case field::sec_fetch_site:
      keepFirst(into_.fetchSite, value);
      break;
    default:
      break;
  }
}

void RequestParser::keep(string_view piece) {
  const std::size_t room = kBodyLimit - into_.body.size();
  const std::size_t kept = std::min(room, piece.size());
  into_.body.append(piece.data(), kept);
  dropped_ += piece.size() - kept;
}

// A body of known length is kept in one allocation, not regrown and copied as it
// arrives. Reserving touches no pages: a length that never comes costs no memory.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length) into_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyLimit)));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  keep(body);
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  keep(body);
  return body.size();
}

}  // namespace tavlo::http
