/*
 * Builds the handler that notes each request and then answers by target. The handler and
 * requests() share one Record, guarded by its mutex.
 */
#include "recording_server.hpp"

#include <stdexcept>

namespace tavlo::testing {
http::Handler RecordingServer::handlerFor(std::shared_ptr<Record> record) {
  return [record](const http::Request& req, http::Response& res) -> http::Pending {
    {
      // Recorded first, so a request that makes the handler throw is still seen; the lock ends
      // before the answer is built.
      std::lock_guard lock(record->mutex);
      record->requests.push_back(req);
    }
    if (req.target == "/throw") throw std::runtime_error(kHandlerFailure);
    res.set("X-Handler", "called");
    if (req.target.starts_with("/status/")) {
      // Skips the eight characters of "/status/", so "/status/204" gives 204.
      res.status = std::stoi(req.target.substr(8));
      res.body = kStatusBody;
      return std::nullopt;
    }
    res.body = req.method + " " + req.target + " " + std::to_string(req.body.size());
    return std::nullopt;
  };
}

RecordingServer::RecordingServer(http::ServerOptions options, std::string_view listenAddress)
    : server_(handlerFor(record_), std::move(options), listenAddress) {}

// Returns a copy made under the lock.
std::vector<http::Request> RecordingServer::requests() const {
  std::lock_guard lock(record_->mutex);
  return record_->requests;
}

http::ServerOptions shortTimeoutOptions() {
  http::ServerOptions options;
  options.headerTimeout = kShortHeaderTimeout;
  return options;
}

}  // namespace tavlo::testing
