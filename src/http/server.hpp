#pragma once
// The HTTP/1.x server: a listener, its accept loop, and one coroutine per connection
// that reads requests, hands them to the handler and writes the answers.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "http/handler.hpp"

namespace boost::asio {
class io_context;
}

namespace tavlo::http {

struct ServerOptions {
  // Time allowed for a request's header block: from accept for a connection's first
  // request, from the first byte for each later one.
  std::chrono::nanoseconds headerTimeout{5'000'000'000};
  // Longest request line and header block; longer ones are answered 431.
  std::size_t headerLimit = 1 << 20;
  // Receives the server's reports (retried accepts, failing handlers); may be empty.
  std::function<void(std::string_view)> log;
};

struct BoundAddress {
  std::string ip;  // e.g. "127.0.0.1" or "::"
  std::uint16_t port = 0;
};

class Server {
 public:
  // Binds a listener on `address`: "host:port", "[v6 host]:port" or ":port", which
  // listens on every interface (IPv6 and IPv4 together where the system allows). On
  // failure, a text such as "listen tcp :8080: bind: Address already in use".
  static std::expected<Server, std::string> listen(boost::asio::io_context& io, std::string_view address,
                                                   Handler handler, ServerOptions options = {});

  Server(Server&&) noexcept;
  ~Server();

  // Where the listener is bound (the real port when asked for port 0).
  BoundAddress localEndpoint() const;

  // Accepts connections and serves each in its own coroutine, until accepting fails in
  // a way that is not transient; returns that failure. The server must outlive it.
  boost::asio::awaitable<std::error_code> serve();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::http
