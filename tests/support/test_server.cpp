/*
 * Runs an HTTP server on a background thread that drives its io_context, while the test's thread
 * connects and reads the log. Log lines from either side go through one recording function, and a
 * mutex guards the list they share. Stopping ends the event loop first and then joins the thread.
 */
#include "support/test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tavlo::testing {

// Members are destroyed in reverse order, so the server goes before the io_context it was made
// with. The thread must have been joined by then, since destroying a joinable std::thread
// terminates the program.
struct TestServer::Impl {
  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::function<void(std::string_view)> record;  // keeps a line, then forwards it
  boost::asio::io_context io;
  std::optional<http::Server> server;
  std::thread thread;
};

TestServer::TestServer(http::Handler handler, http::ServerOptions options, std::string_view listenAddress)
    : impl_(std::make_unique<Impl>()) {
  // The lambda holds the address of the heap-allocated Impl. The caller's log function is moved
  // out of options here, before options.log is replaced.
  impl_->record = [impl = impl_.get(), forward = std::move(options.log)](std::string_view line) {
    {
      std::lock_guard lock(impl->mutex);
      impl->log.emplace_back(line);
    }
    // Called after the lock is released, so a forwarding function may itself read logLines without
    // a deadlock.
    if (forward) forward(line);
  };
  options.log = impl_->record;
  auto server = http::Server::listen(impl_->io, listenAddress, std::move(handler), std::move(options));
  if (!server) throw std::runtime_error(server.error());
  impl_->server.emplace(std::move(*server));
  // Spawned before the thread starts, because run returns at once when the io_context has no work.
  boost::asio::co_spawn(impl_->io, impl_->server->serve(), boost::asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestServer::~TestServer() { stop(); }

void TestServer::stop() {
  // After a join the thread is no longer joinable, which makes a stop before the destructor
  // harmless.
  if (!impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t TestServer::port() const { return impl_->server->localEndpoint().port; }

HttpClient TestServer::connect() const {
  auto client = HttpClient::connect("127.0.0.1", port());
  if (!client) throw std::runtime_error("cannot connect to the test server");
  return std::move(*client);
}

void TestServer::log(std::string_view line) const { impl_->record(line); }

std::vector<std::string> TestServer::logLines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

bool TestServer::waitForLogLines(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (logLines().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Looks once more for lines that came during the last sleep, or when the limit was zero.
  return logLines().size() >= count;
}

}  // namespace tavlo::testing
