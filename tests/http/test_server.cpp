/*
 * Runs the server and its handler on one background thread while the test talks to it over
 * loopback. The constructor listens, queues serve() and only then starts the thread. From there
 * both sides meet in the recorded requests and the log, which one mutex guards and the getters
 * hand out as copies.
 */
#include "test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <stdexcept>

namespace tavlo::testing {

TestServer::TestServer(http::ServerOptions options) {
  options.log = [this](std::string_view line) {
    std::lock_guard lock(mutex_);
    log_.emplace_back(line);
  };
  http::Handler handler = [this](const http::Request& req, http::Response& res) -> boost::asio::awaitable<void> {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    if (req.target == "/throw") throw std::runtime_error(kHandlerFailure);
    res.set("X-Handler", "called");
    if (req.target.starts_with("/status/")) {
      // 8 is the length of "/status/", so "/status/204" gives 204; a target without digits there
      // makes stoi throw.
      res.status = std::stoi(req.target.substr(8));
      res.body = kStatusBody;
      co_return;
    }
    res.body = req.method + " " + req.target + " " + std::to_string(req.body.size());
    co_return;
  };
  auto server = http::Server::listen(io_, "127.0.0.1:0", std::move(handler), std::move(options));
  if (!server) throw std::runtime_error(server.error());
  server_.emplace(std::move(*server));
  // Listening on port 0 lets the system choose a free port, so the real number has to be read
  // back.
  port_ = server_->localEndpoint().port;
  // Queued before the thread starts, because run() returns at once when the context has no work.
  boost::asio::co_spawn(io_, server_->serve(), boost::asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestServer::~TestServer() {
  // Stop comes first so that run() returns and join() can finish; the members the callbacks use
  // are destroyed only after that.
  io_.stop();
  thread_.join();
}

HttpClient TestServer::connect() const {
  auto client = HttpClient::connect("127.0.0.1", port_);
  if (!client) throw std::runtime_error("cannot connect to the test server");
  return std::move(*client);
}

std::vector<http::Request> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> TestServer::logLines() const {
  std::lock_guard lock(mutex_);
  return log_;
}

bool TestServer::waitForLogLines(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (logLines().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return logLines().size() >= count;
}

http::ServerOptions shortTimeoutOptions() {
  http::ServerOptions options;
  options.headerTimeout = kShortHeaderTimeout;
  return options;
}

}  // namespace tavlo::testing
