#include "support/test_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <stdexcept>

#include "handlers/handler.hpp"

namespace tavlo::testing {

TestService::TestService(http::ServerOptions options) {
  auto opened = store::Store::Open(dbFile().string());
  if (!opened) throw std::runtime_error("open store: " + opened.error().message());
  store_ = std::make_unique<handlers::StoreThread>(std::move(*opened));
  auto server = http::Server::listen(io_, "127.0.0.1:0", handlers::newHandler(*store_), options);
  if (!server) throw std::runtime_error(server.error());
  server_.emplace(std::move(*server));
  port_ = server_->localEndpoint().port;
  boost::asio::co_spawn(io_, server_->serve(), boost::asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestService::~TestService() {
  io_.stop();
  thread_.join();
  // Lets store calls still queued finish while the server's sockets still exist.
  store_.reset();
}

HttpClient TestService::connect() const {
  auto client = HttpClient::connect("127.0.0.1", port_);
  if (!client) throw std::runtime_error("cannot connect to the test service");
  return std::move(*client);
}

ParsedResponse TestService::call(std::string_view method, std::string_view target,
                                 std::string_view body, const Headers& extraHeaders) const {
  auto client = connect();
  auto answer = client.request(method, target, body, extraHeaders);
  if (!answer) throw std::runtime_error("no answer to " + std::string(method) + " " + std::string(target));
  return std::move(*answer);
}

std::string TestService::snapshot() const { return call("GET", "/tavlo").body; }

}  // namespace tavlo::testing
