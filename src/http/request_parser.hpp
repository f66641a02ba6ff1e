#pragma once
// Reads one request into a plain Request. The library's own message parser keeps header
// values in 16-bit lengths and throws on longer ones; this one keeps only what the
// server needs, so any header block within the header limit is read.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <string>

#include "http/message.hpp"

namespace tavlo::http {

// Past kBodyLimit this much more of a body is read and dropped, so that the connection
// can still carry the next request; a longer body ends the connection after its answer.
inline constexpr std::size_t kDiscardLimit = 256 * 1024;

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  // Fills the method, target, the headers Request keeps and the body (its first
  // kBodyLimit bytes) of `into`, which must start empty and outlive the parser.
  explicit RequestParser(Request& into);

  int version() const { return version_; }  // 10 or 11
  bool expectsContinue() const { return expectsContinue_; }
  // True once more than kDiscardLimit bytes past kBodyLimit have been read.
  bool bodyTooLong() const { return dropped_ > kDiscardLimit; }

 private:
  void keep(string_view piece);

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& into_;
  int version_ = 11;
  bool expectsContinue_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace tavlo::http
