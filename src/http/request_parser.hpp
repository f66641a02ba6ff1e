#pragma once
// Reads one request into a plain Request. The library's own message parser keeps header
// values in 16-bit lengths and throws on longer ones; this one keeps only what the
// server needs, so any header block within the header limit is read.
//
// The header block is also judged here, in one place, by the rules that keep one
// message one request (RFC 9112): a body whose end cannot be told exactly, a Host that
// is missing, repeated or malformed, a folded header line or a target that is not a
// path, an absolute URL or "*" is refused, and the connection closed after the answer.
// The library checks part of this already, differently from one release to the next;
// these checks hold whatever it lets through.
//
// Fields of a chunked body's trailer are read and dropped: a trailer never frames,
// routes or says where a request comes from (RFC 9110 section 6.5.1), and nothing here
// reads anything else from one.
#include <boost/beast/http/basic_parser.hpp>
#include <boost/version.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/message.hpp"

namespace tavlo::http {

// Past kBodyLimit this much more of a body is read and dropped, so that the connection
// can still carry the next request; a longer body ends the connection after its answer.
inline constexpr std::size_t kDiscardLimit = 256 * 1024;

// Why a header block was refused by the checks of this parser.
enum class HeaderFault {
  none,
  framing,           // the body's length cannot be told exactly: 400
  unknownCoding,     // a transfer coding other than chunked, before chunked: 501
  host,              // no Host on HTTP/1.1, several, or a malformed one: 400
  target,            // CONNECT, or a target that is neither a path, an absolute URL nor OPTIONS "*": 400
  foldedLine,        // a header line continued on the next (obs-fold): 400
};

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
  // Set when reading the header ended in an error of this parser's own.
  HeaderFault fault() const { return fault_; }

 private:
  void keep(string_view piece);
  void refuse(HeaderFault fault, error_code& ec);
  void readTransferCodings(string_view value);
  bool contentLengthAgrees(string_view value);
  HeaderFault framingFault() const;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view nameText, string_view value, error_code&) override;
#if BOOST_VERSION >= 109000
  // From Boost 1.90 on the library hands trailer fields here, apart from the header's.
  void on_trailer_field_impl(boost::beast::http::field, string_view, string_view, error_code&) override {}
#endif
  void on_header_impl(error_code&) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& into_;
  int version_ = 11;
  bool expectsContinue_ = false;
  std::size_t dropped_ = 0;
  HeaderFault fault_ = HeaderFault::none;

  // What the header block said about the body and the host, judged once it has ended.
  struct Framing {
    bool transferEncoding = false;  // any Transfer-Encoding line, even an empty one
    bool endsChunked = false;       // the last coding listed is chunked
    bool chunkedBeforeLast = false;
    bool otherCoding = false;       // a coding other than chunked
    bool contentLength = false;
  } framing_;
  std::uint64_t contentLength_ = 0;
  int hostLines_ = 0;
  bool absoluteForm_ = false;  // into_.host already holds the target's authority
};

}  // namespace tavlo::http
