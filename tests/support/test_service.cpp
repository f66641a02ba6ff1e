#include "support/test_service.hpp"

#include <stdexcept>

#include "handlers/routes.hpp"
#include "store_threads/store_threads.hpp"

namespace tavlo::testing {
namespace {

// Two readers, so that reads also meet each other (the service runs with one).
constexpr int kReaders = 2;

}  // namespace

TestService::TestService(http::ServerOptions options, net::SiteRules rules) {
  auto opened = store::Store::Open(dbFile().string());
  if (!opened) throw std::runtime_error("open store: " + opened.error().message());
  storeThreads_ = std::make_unique<store_threads::StoreThreads>(store_threads::StoreThreads::start(
      std::move(*opened), {.readers = kReaders, .quiet = std::chrono::milliseconds(100), .log = {}}));
  if (auto ready = storeThreads_->ready(); !ready) throw std::runtime_error("start the store's threads: " + ready.error().message());
  // Requests, and so the handler's reports, come only once the server exists.
  auto log = [this](std::string_view line) { server_->log(line); };
  server_ = std::make_unique<TestServer>(handlers::newHandler(*storeThreads_, std::move(rules), log), std::move(options));
}

TestService::~TestService() {
  server_->stop();
  // Lets store calls still queued finish while the server's sockets still exist.
  storeThreads_.reset();
}

ParsedResponse TestService::call(std::string_view method, std::string_view target, std::string_view body,
                                 const Headers& extraHeaders) const {
  auto client = connect();
  auto answer = client.request(method, target, body, extraHeaders);
  if (!answer) throw std::runtime_error("no answer to " + std::string(method) + " " + std::string(target));
  return std::move(*answer);
}

std::string TestService::snapshot() const { return call("GET", "/tavlo").body; }

}  // namespace tavlo::testing
