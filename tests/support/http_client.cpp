/*
 * A small blocking HTTP/1.1 client over one TCP socket, for tests that need control over the raw
 * bytes. Received bytes collect in buffered_ through fill, and readLine and need wait on it until
 * they can be served. readResponse takes exactly one response off the front, so what follows stays
 * for the next call. Once eof_ is set no more is received, but bytes already buffered can still be
 * read.
 */
#include "support/http_client.hpp"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace tavlo::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only, whatever the locale, as header names need.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class Int>
std::optional<Int> parseNumber(std::string_view text) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12" parses, while "12a", an empty text or a value too
  // large for Int gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Milliseconds left until `deadline`, at least 0, for poll().
int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// The first match wins. The pointer refers into headers, so it lasts only as long as they stay
// unchanged.
const std::string* ParsedResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

std::vector<std::string> ParsedResponse::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

std::optional<HttpClient> HttpClient::connect(const std::string& host, std::uint16_t port,
                                              std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  // The timeout bounds readResponse, not the connect above or send.
  return HttpClient(fd, timeout);
}

// The source is left with fd_ at -1, so its destructor closes nothing.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      buffered_(std::move(other.buffered_)),
      eof_(other.eof_) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    buffered_ = std::move(other.buffered_);
    eof_ = other.eof_;
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (fd_ >= 0) ::close(fd_);
}

// The kernel may take only part of the data, so each pass drops what was sent and goes on with the
// rest. False can mean that some bytes already went out.
bool HttpClient::send(std::string_view raw) {
  while (!raw.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the test process.
    ssize_t sent = ::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    raw.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void HttpClient::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// The port is stored in network byte order, at a place that depends on the address family; 0 means
// the lookup failed.
std::uint16_t HttpClient::localPort() const {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

// Does at most one poll and one receive. True means "try again", not that bytes arrived; false
// means the time is up, the poll failed or the stream has ended.
bool HttpClient::fill(Clock::time_point deadline) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, msUntil(deadline));
  if (ready < 0 && errno == EINTR) return true;  // callers loop until their deadline
  if (ready <= 0) return false;
  char chunk[64 * 1024];
  ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) {
    eof_ = true;  // end of stream or reset: nothing more will come
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool HttpClient::need(std::size_t size, Clock::time_point deadline) {
  while (buffered_.size() < size) {
    if (!fill(deadline)) return false;
  }
  return true;
}

std::optional<std::string> HttpClient::readLine(Clock::time_point deadline) {
  for (;;) {
    if (auto end = buffered_.find("\r\n"); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      // The line break goes too, so an empty line comes back as an empty string, which is how
      // readResponse finds the end of the headers.
      buffered_.erase(0, end + 2);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<ParsedResponse> HttpClient::readResponse(bool headRequest) {
  // One deadline covers the whole response, so a server sending a byte now and then can't stretch
  // the wait.
  const auto deadline = Clock::now() + timeout_;
  auto statusLine = readLine(deadline);
  if (!statusLine) return std::nullopt;

  // "HTTP/1.1 200 OK": version, three-digit status, optional reason.
  ParsedResponse res;
  std::string_view line = *statusLine;
  auto firstSpace = line.find(' ');
  // For "HTTP/1.1 200 OK" the space is at 8, so at least 12 characters are needed; the status is
  // at 9 to 11 and the reason starts at 13.
  if (firstSpace == std::string_view::npos || line.size() < firstSpace + 4) return std::nullopt;
  res.version = line.substr(0, firstSpace);
  auto status = parseNumber<int>(line.substr(firstSpace + 1, 3));
  if (!status) return std::nullopt;
  res.status = *status;
  if (line.size() > firstSpace + 4) res.reason = line.substr(firstSpace + 5);

  for (;;) {
    auto headerLine = readLine(deadline);
    if (!headerLine) return std::nullopt;
    if (headerLine->empty()) break;
    auto colon = headerLine->find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view text = *headerLine;
    res.headers.emplace_back(text.substr(0, colon), trimBlanks(text.substr(colon + 1)));
  }

  // These responses have no body even when they carry a Content-Length, so waiting for one would
  // run into the deadline. An interim 1xx is returned by itself, and the next call reads the
  // response after it.
  bool bodiless = headRequest || res.status / 100 == 1 || res.status == 204 || res.status == 304;
  const std::string* length = res.header("Content-Length");
  // Without a Content-Length the body stays empty, and any bytes after the headers remain in
  // buffered_.
  if (bodiless || length == nullptr) return res;
  auto size = parseNumber<std::size_t>(*length);
  if (!size || !need(*size, deadline)) return std::nullopt;
  res.body = buffered_.substr(0, *size);
  buffered_.erase(0, *size);
  return res;
}

bool HttpClient::closedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Runs at least once, so a zero timeout still notices a close that has already happened. Data
  // arriving meanwhile is kept in buffered_ and doesn't count as a close.
  do {
    fill(deadline);
  } while (!eof_ && Clock::now() < deadline);
  return eof_;
}

std::string HttpClient::buildRequest(std::string_view method, std::string_view target,
                                     std::string_view body, const Headers& extraHeaders) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
  for (const auto& [name, value] : extraHeaders) raw.append(name).append(": ").append(value).append("\r\n");
  // With an empty body no length is sent; a test that wants one passes it in extraHeaders.
  if (!body.empty()) raw.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  raw.append("\r\n").append(body);
  return raw;
}

std::optional<ParsedResponse> HttpClient::request(std::string_view method, std::string_view target,
                                                  std::string_view body, const Headers& extraHeaders) {
  if (!send(buildRequest(method, target, body, extraHeaders))) return std::nullopt;
  // A HEAD response may state the length of a body that never comes, so the reader has to be told.
  // The comparison is case-sensitive.
  return readResponse(method == "HEAD");
}

}  // namespace tavlo::testing
