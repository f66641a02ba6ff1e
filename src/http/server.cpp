/*
 * Turns an address text into a listening socket, then accepts connections and starts a coroutine
 * for each. Listening resolves the text into endpoints and tries them in order on one acceptor
 * until one succeeds. The acceptor and the settings live in a heap-allocated Impl, so moving the
 * Server does not move them, and the accept loop can hold references to both. Failures to listen
 * come back as text, while accept failures go through a backoff that decides between a pause and
 * giving up.
 */
#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <optional>
#include <vector>

#include "http/accept_backoff.hpp"
#include "http/await.hpp"
#include "http/connection.hpp"
#include "net/address.hpp"

namespace tavlo::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The addresses to try in order. An empty host means every interface: the IPv6
// wildcard, which also takes IPv4 connections, and the IPv4 one where IPv6 is missing.
std::expected<std::vector<tcp::endpoint>, std::string> endpointsFor(asio::io_context& io, const net::HostPort& parts) {
  // Port 0 lets the system pick a free port, which localEndpoint() then reports.
  const std::string port = parts.port.empty() ? "0" : parts.port;
  // The resolver would wrap a number past the last port around instead of refusing it.
  if (std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }) &&
      (port.size() > 5 || std::stoul(port) > 65535)) {
    // The length is tested before the conversion, so stoul sees at most five digits and cannot
    // overflow: 65535 passes, 65536 is refused. A service name such as "http" skips this check and
    // goes to the resolver.
    return std::unexpected("invalid port " + port);
  }
  tcp::resolver resolver(io);
  error_code ec;
  // This lookup is synchronous and blocks the calling thread until it ends.
  auto results = resolver.resolve(parts.host, port, tcp::resolver::passive, ec);
  if (ec) return std::unexpected("lookup " + (parts.host.empty() ? port : parts.host) + ": " + ec.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) return std::unexpected("lookup " + parts.host + ": no addresses");
  // Here the lookup served only to turn the port text into a number. IPv6 must come first, because
  // its socket can take both families and the first success ends the search.
  if (parts.host.empty()) {
    const auto chosenPort = endpoints.front().port();
    endpoints = {tcp::endpoint(asio::ip::address_v6::any(), chosenPort),
                 tcp::endpoint(asio::ip::address_v4::any(), chosenPort)};
  }
  return endpoints;
}

// `step` is a view, so it must refer to text that outlives the failure, as the string literals
// used here do. Server::listen also reads it to recognize a missing address family.
struct BindFailure {
  std::string_view step;  // "socket", "bind" or "listen"
  error_code code;
  std::string text() const { return std::string(step) + ": " + code.message(); }
};

// Opens, binds and starts listening.
std::expected<void, BindFailure> bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool dualStack) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected(BindFailure{"socket", ec});
  error_code ignored;
  acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
  // The option has to be set between open and bind. Errors from both options are ignored, so a
  // system that refuses one can still listen.
  if (dualStack && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ignored);
  std::string_view step = "bind";
  acceptor.bind(endpoint, ec);
  if (!ec) {
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (!ec) return {};
  // The caller reuses this acceptor for the next endpoint, and opening one that is already open
  // fails.
  acceptor.close(ignored);
  return std::unexpected(BindFailure{step, ec});
}

}  // namespace

// `settings` stays null until listening has succeeded.
struct Server::Impl {
  explicit Impl(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
  std::shared_ptr<const ConnectionSettings> settings;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server::~Server() = default;

std::expected<Server, std::string> Server::listen(asio::io_context& io, std::string_view address, Handler handler,
                                                  ServerOptions options) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  auto parts = net::splitHostPort(address);
  if (!parts) return std::unexpected(prefix + parts.error());
  auto endpoints = endpointsFor(io, *parts);
  if (!endpoints) return std::unexpected(prefix + endpoints.error());

  auto impl = std::make_unique<Impl>(io);
  const bool everyInterface = parts->host.empty();
  std::optional<BindFailure> reported;
  for (const auto& endpoint : *endpoints) {
    auto bound = bindAndListen(impl->acceptor, endpoint, everyInterface);
    if (bound) {
      // The handler and options are moved from only on success, right before returning, so a
      // failed attempt leaves them intact for the next endpoint.
      impl->settings = std::make_shared<const ConnectionSettings>(std::move(handler), std::move(options));
      return Server(std::move(impl));
    }
    // A missing address family only sends us on to the next address; any other
    // failure is the one to report. Listening on every interface falls back to IPv4
    // alone only where there is no IPv6 at all.
    const bool familyMissing = bound.error().step == "socket";
    // The first failure is kept, except that a "socket" one gives way to a later failure of
    // another kind. With IPv6 missing and the IPv4 port in use, the text names the bind error.
    if (!reported || (reported->step == "socket" && !familyMissing)) reported = bound.error();
    if (everyInterface && !familyMissing) break;
  }
  // `reported` is set by now: endpointsFor never returns an empty list, and each failed attempt
  // leaves a value in it.
  return std::unexpected(prefix + reported->text());
}

BoundAddress Server::localEndpoint() const {
  error_code ec;
  tcp::endpoint local = impl_->acceptor.local_endpoint(ec);
  // On failure the result has an empty ip and port 0.
  if (ec) return {};
  return {local.address().to_string(), local.port()};
}

asio::awaitable<std::error_code> Server::serve() {
  tcp::acceptor& acceptor = impl_->acceptor;
  const auto& settings = impl_->settings;
  AcceptBackoff backoff;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kAwait);
    if (ec) {
      const auto pause = backoff.afterFailure(ec);
      // No pause means the failure is lasting, and this is the only way out of the loop.
      if (!pause) co_return ec;
      if (settings->options.log) settings->options.log(acceptRetryLine(ec.message(), *pause));
      asio::steady_timer timer(acceptor.get_executor(), *pause);
      // Only this coroutine waits, so connections already being served carry on.
      co_await timer.async_wait(kAwait);
      continue;
    }
    backoff.reset();
    // Taken before the coroutine is spawned, so a delay in starting it counts towards the first
    // request's header timeout.
    const auto acceptedAt = std::chrono::steady_clock::now();
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // answers go out in one write each
    // The loop does not wait for the connection to end, and `detached` discards its outcome.
    asio::co_spawn(acceptor.get_executor(), serveConnection(std::move(socket), acceptedAt, settings), asio::detached);
  }
}

}  // namespace tavlo::http
