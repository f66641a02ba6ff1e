#include "http/connection.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <exception>
#include <string>

#include "http/await.hpp"
#include "http/request_parser.hpp"
#include "http/wire.hpp"

namespace tavlo::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Reads prepare what the buffer already has free, at least 512 bytes and at most this:
// an idle kept-alive connection then holds a small buffer, not a 64 KiB one.
constexpr std::size_t kReadChunk = 64 * 1024;
// Before closing, unread input is drained for a while: closing a socket with unread
// input resets the connection, and the reset can destroy the answer before the client
// has read it.
constexpr std::chrono::milliseconds kLingerTime{500};
// Request and answer bodies up to this size keep their storage between requests.
constexpr std::size_t kKeptBufferSize = 16 * 1024;

// What happens to the connection after a request.
enum class After { nextRequest, close, drop };  // drop: close at once, without lingering
enum class BodyRead { complete, tooLong, malformed, gone };

// Errors of the request's form, as opposed to the stream ending or failing under it.
bool isProtocolError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// The client's address for logs, e.g. "127.0.0.1:51234" or "[::1]:51234".
std::string describePeer(const tcp::socket& socket) {
  error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string ip = address.to_string();
  return (address.is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(peer.port());
}

class Connection {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const ConnectionSettings> settings)
      : stream_(std::move(socket)), settings_(std::move(settings)) {
    req_.remote = describePeer(stream_.socket());
  }

  asio::awaitable<void> run(std::chrono::steady_clock::time_point acceptedAt) {
    const auto headerTimeout =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings_->options.headerTimeout);
    stream_.expires_at(acceptedAt + headerTimeout);
    for (bool first = true;; first = false) {
      if (!first) {
        if (!co_await awaitFirstByte()) co_return;
        stream_.expires_after(headerTimeout);
      }
      switch (co_await serveOne()) {
        case After::nextRequest:
          continue;
        case After::close:
          co_await lingeringClose();
          co_return;
        case After::drop:
          co_return;
      }
    }
  }

 private:
  // Waits without limit until the next request begins (or is already buffered).
  asio::awaitable<bool> awaitFirstByte() {
    if (buffer_.size() > 0) co_return true;
    stream_.expires_never();
    auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kReadChunk)), kAwait);
    buffer_.commit(n);
    co_return !ec;
  }

  asio::awaitable<After> serveOne() {
    // The request, the answer and its head reuse the storage of the previous ones.
    req_.clear();
    res_.clear();
    RequestParser parser(req_);
    parser.header_limit(static_cast<std::uint32_t>(settings_->options.headerLimit));
    auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kAwait);
    stream_.expires_never();  // the time limit covers the header block only
    if (ec == bhttp::error::header_limit) co_return co_await refuse(431, "431 Request Header Fields Too Large");
    if (isProtocolError(ec) && parser.fault() == HeaderFault::unknownCoding) {
      co_return co_await refuse(501, "501 Not Implemented");
    }
    if (isProtocolError(ec)) co_return co_await refuse(400, "400 Bad Request");
    if (ec) co_return After::drop;

    if (!parser.is_done() && parser.expectsContinue()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [writeEc, written] = co_await asio::async_write(stream_, asio::buffer(kContinue), kAwait);
      if (writeEc) co_return After::drop;
    }
    BodyRead body = co_await receiveBody(parser);
    if (body == BodyRead::malformed) co_return co_await refuse(400, "400 Bad Request");
    if (body == BodyRead::gone) co_return After::drop;
    const bool keepAlive = parser.keep_alive() && body == BodyRead::complete;

    if (req_.method == "OPTIONS" && req_.target == "*") {
      res_.status = 200;
    } else if (!co_await runHandler()) {
      co_return After::drop;
    }
    Framing framing{currentHttpDate(), !keepAlive, keepAlive && parser.version() == 10};
    if (!co_await write(req_.method == "HEAD", framing)) co_return After::drop;
    releaseLargeBuffers();
    co_return keepAlive ? After::nextRequest : After::close;
  }

  // Small buffers stay for the next request; a large body (an import, a big snapshot)
  // is not held by an idle connection, nor are shared bytes, which would outlive the
  // state they show.
  void releaseLargeBuffers() {
    if (req_.body.capacity() > kKeptBufferSize) std::string().swap(req_.body);
    if (res_.body.capacity() > kKeptBufferSize) std::string().swap(res_.body);
    res_.sharedBody.reset();
  }

  // Reads the body through the parser, which keeps its first kBodyLimit bytes; stops
  // early once too much is left to skip (tooLong).
  asio::awaitable<BodyRead> receiveBody(RequestParser& parser) {
    parser.eager(true);
    while (!parser.is_done()) {
      auto [ec, n] = co_await bhttp::async_read_some(stream_, buffer_, parser, kAwait);
      if (ec) co_return isProtocolError(ec) ? BodyRead::malformed : BodyRead::gone;
      if (parser.bodyTooLong()) co_return BodyRead::tooLong;
    }
    co_return BodyRead::complete;
  }

  // Runs the handler; a handler that throws is reported and its connection dropped.
  asio::awaitable<bool> runHandler() {
    std::string failure;
    try {
      if (auto pending = settings_->handler(req_, res_)) co_await std::move(*pending);
      co_return true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // Where it failed: the request the handler was serving.
    if (settings_->options.log) {
      settings_->options.log("http: panic serving " + req_.remote + ": " + failure + " (in " + req_.method + " " +
                             req_.target + ")");
    }
    co_return false;
  }

  // Answers a request the handler never sees and ends the connection.
  asio::awaitable<After> refuse(int status, std::string_view text) {
    res_.clear();
    res_.status = status;
    res_.set("Content-Type", "text/plain; charset=utf-8");
    res_.body = text;
    // A named Framing: g++ 12 mishandles a temporary passed into an awaited call here.
    const Framing framing{currentHttpDate(), true, false};
    if (!co_await write(false, framing)) co_return After::drop;
    co_return After::close;
  }

  asio::awaitable<bool> write(bool headRequest, const Framing& framing) {
    head_.clear();
    appendResponseHead(head_, res_, framing);
    std::array<asio::const_buffer, 2> parts{asio::buffer(head_), asio::const_buffer()};
    if (!headRequest && statusHasBody(res_.status)) parts[1] = asio::buffer(res_.bodyBytes());
    auto [ec, n] = co_await asio::async_write(stream_, parts, kAwait);
    co_return !ec;
  }

  asio::awaitable<void> lingeringClose() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    for (;;) {
      buffer_.consume(buffer_.size());
      auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kReadChunk)), kAwait);
      if (ec) co_return;
      buffer_.commit(n);
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const ConnectionSettings> settings_;
  Request req_;
  Response res_;
  std::string head_;
};

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, std::chrono::steady_clock::time_point acceptedAt,
                                      std::shared_ptr<const ConnectionSettings> settings) {
  Connection connection(std::move(socket), std::move(settings));
  co_await connection.run(acceptedAt);
}

}  // namespace tavlo::http
