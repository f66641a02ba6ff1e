#include "http/request_parser.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <optional>
#include <string_view>

#include "net/address.hpp"
#include "net/ascii.hpp"

namespace tavlo::http {

namespace {

namespace bhttp = boost::beast::http;

constexpr std::string_view kBlanks = " \t";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls `each` with every element of a comma-separated list, blanks trimmed; empty
// elements are skipped, as RFC 9110 section 5.6.1 asks of a recipient.
template <class Each>
void forEachListElement(std::string_view list, Each each) {
  for (std::size_t from = 0; from <= list.size();) {
    const auto comma = std::min(list.find(',', from), list.size());
    const std::string_view element = trimBlanks(list.substr(from, comma - from));
    from = comma + 1;
    if (!element.empty()) each(element);
  }
}

// True when the field line whose name is `name` goes on over the next line (obs-fold).
// The library joins such lines into one value of its own; the name still points into the
// received header block, which is whole by the time fields are read and ends in an empty
// line, so the search for the line's end stays inside it.
bool isFolded(std::string_view name) {
  const char* at = name.data() + name.size();
  while (!(at[0] == '\r' && at[1] == '\n')) ++at;
  return at[2] == ' ' || at[2] == '\t';
}

struct AbsoluteTarget {
  std::string_view authority;
  std::string_view path;   // may be empty: "/" is meant
  std::string_view query;  // with its "?", or empty
};

// An absolute-form target (RFC 9112 section 3.2.2) of the http or https scheme, whose
// authority has the form of a Host value and names a host; nullopt for anything else
// (a fragment included: a request-target has none).
std::optional<AbsoluteTarget> absoluteTarget(std::string_view target) {
  const auto separator = target.find("://");
  if (separator == std::string_view::npos || target.find('#') != std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, separator);
  if (!net::equalsIgnoringAsciiCase(scheme, "http") && !net::equalsIgnoringAsciiCase(scheme, "https")) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(separator + 3);
  const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authorityEnd);
  if (!net::isAuthority(authority) || authority.empty() || authority.front() == ':') return std::nullopt;
  const std::string_view pathAndQuery = rest.substr(authorityEnd);
  const auto question = std::min(pathAndQuery.find('?'), pathAndQuery.size());
  return AbsoluteTarget{authority, pathAndQuery.substr(0, question), pathAndQuery.substr(question)};
}

}  // namespace

RequestParser::RequestParser(Request& into) : into_(into) {
  body_limit(boost::none);  // bodies are bounded by what is kept, not refused
}

void RequestParser::refuse(HeaderFault fault, error_code& ec) {
  fault_ = fault;
  ec = bhttp::error::bad_value;
}

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                                    error_code& ec) {
  into_.method.assign(method.data(), method.size());
  version_ = version;
  const std::string_view sent(target.data(), target.size());
  // CONNECT asks for a tunnel: the bytes after it are not requests, and none are read.
  if (into_.method == "CONNECT") return refuse(HeaderFault::target, ec);
  // The asterisk form names the server as a whole, which only OPTIONS asks about.
  if (sent.starts_with('/') || (sent == "*" && into_.method == "OPTIONS")) {
    into_.target.assign(sent);
    return;
  }
  const auto absolute = absoluteTarget(sent);
  if (!absolute) return refuse(HeaderFault::target, ec);
  into_.target.assign(absolute->path.empty() ? "/" : absolute->path).append(absolute->query);
  into_.host.assign(absolute->authority);
  absoluteForm_ = true;
}

void RequestParser::on_field_impl(boost::beast::http::field name, string_view nameText, string_view value,
                                  error_code& ec) {
  // Before Boost 1.90 the library hands trailer fields here too, after the body; the
  // header's rules (a Host, an Origin, a fold) are not theirs.
  if (is_header_done()) return;
  if (isFolded(std::string_view(nameText.data(), nameText.size()))) return refuse(HeaderFault::foldedLine, ec);
  const std::string_view text(value.data(), value.size());
  using boost::beast::http::field;
  switch (name) {
    case field::transfer_encoding:
      readTransferCodings(text);
      break;
    case field::content_length:
      if (!contentLengthAgrees(text)) return refuse(HeaderFault::framing, ec);
      break;
    case field::host:
      if (++hostLines_ > 1 || !net::isAuthority(text)) return refuse(HeaderFault::host, ec);
      // An absolute-form target names the host; the Host line is then only checked.
      if (!absoluteForm_) into_.host.assign(text);
      break;
    case field::expect:
      expectsContinue_ = version_ >= 11 && net::equalsIgnoringAsciiCase(text, "100-continue");
      break;
    case field::origin:
      if (!into_.origin) into_.origin.assign(text);
      break;
    case field::sec_fetch_site:
      if (!into_.fetchSite) into_.fetchSite.assign(text);
      break;
    default:
      break;
  }
}

// The codings of every Transfer-Encoding line, in order, as one list.
void RequestParser::readTransferCodings(string_view value) {
  framing_.transferEncoding = true;
  forEachListElement(std::string_view(value.data(), value.size()), [&](std::string_view coding) {
    if (framing_.endsChunked) framing_.chunkedBeforeLast = true;
    framing_.endsChunked = net::equalsIgnoringAsciiCase(coding, "chunked");
    if (!framing_.endsChunked) framing_.otherCoding = true;
  });
}

// A Content-Length is digits only, and every value given (lines, or elements of one
// line's list) is the same number.
bool RequestParser::contentLengthAgrees(string_view value) {
  bool any = false;
  bool valid = true;
  forEachListElement(std::string_view(value.data(), value.size()), [&](std::string_view number) {
    std::uint64_t parsed = 0;
    for (char c : number) {
      if (!isDigit(c) || parsed > (UINT64_MAX - 9) / 10) {
        valid = false;
        return;
      }
      parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (framing_.contentLength && parsed != contentLength_) valid = false;
    framing_.contentLength = true;
    contentLength_ = parsed;
    any = true;
  });
  return valid && any;
}

// RFC 9112 section 6: chunked, last, is the only transfer coding read; a body with
// both a transfer coding and a length is refused rather than read by the coding
// (either is allowed, and the connection closes in both: a refusal shows the sender's
// fault at once). The verdict must also match what the library framed the body by.
HeaderFault RequestParser::framingFault() const {
  if (framing_.transferEncoding) {
    if (version_ < 11 || framing_.contentLength || !framing_.endsChunked || framing_.chunkedBeforeLast) {
      return HeaderFault::framing;
    }
    if (framing_.otherCoding) return HeaderFault::unknownCoding;
    return chunked() ? HeaderFault::none : HeaderFault::framing;
  }
  // Without a transfer coding the library reads a body exactly when a length above zero
  // was given (and by the same digits).
  const bool bodyByLength = framing_.contentLength && contentLength_ > 0;
  return !chunked() && bodyByLength == !is_done() ? HeaderFault::none : HeaderFault::framing;
}

void RequestParser::on_header_impl(error_code& ec) {
  if (const HeaderFault framing = framingFault(); framing != HeaderFault::none) return refuse(framing, ec);
  // RFC 9112 section 3.2: HTTP/1.1 names its host, an absolute-form target too; HTTP/1.0
  // may leave it out. Several lines and malformed values were refused as they came.
  if (hostLines_ == 0 && version_ >= 11) return refuse(HeaderFault::host, ec);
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
