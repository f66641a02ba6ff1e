#pragma once
// Serving one accepted connection: requests are read, answered and, while both sides
// want it, the connection is kept for the next one.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "http/handler.hpp"
#include "http/server.hpp"

namespace tavlo::http {

struct ConnectionSettings {
  Handler handler;
  ServerOptions options;
};

// Serves `socket` until the client leaves, a time limit passes or an answer ends the
// connection. `acceptedAt` starts the first request's header time limit.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                             std::chrono::steady_clock::time_point acceptedAt,
                                             std::shared_ptr<const ConnectionSettings> settings);

}  // namespace tavlo::http
