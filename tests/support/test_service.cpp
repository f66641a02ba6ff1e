#include "support/test_service.hpp"

#include <stdexcept>

#include "handlers/routes.hpp"
#include "store_thread/store_thread.hpp"

namespace tavlo::testing {

TestService::TestService(http::ServerOptions options, http::SiteRules rules) {
  auto opened = store::Store::Open(dbFile().string());
  if (!opened) throw std::runtime_error("open store: " + opened.error().message());
  store_ = std::make_unique<store_thread::StoreThread>(std::move(*opened));
  // Requests, and so the handler's reports, come only once the server exists.
  auto log = [this](std::string_view line) { server_->log(line); };
  server_ = std::make_unique<TestServer>(handlers::newHandler(*store_, std::move(rules), log), std::move(options));
}

TestService::~TestService() {
  server_->stop();
  // Lets store calls still queued finish while the server's sockets still exist.
  store_.reset();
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
