#pragma once
// The health probe: `tavlo health` asks the running service for GET /healthz and turns
// the outcome into the exit status.
#include <expected>
#include <string>
#include <string_view>

namespace tavlo::service {

// The URL to probe, derived from listenAddr().
std::string healthURL();
// The URL to probe for a given listen address: a missing or empty host becomes 127.0.0.1.
std::string healthURLFor(std::string_view listenAddress);

// GET healthURL(), following up to 9 redirects, all within 2 seconds. Success on a
// final 200; otherwise an error text such as "health status 503", or the loader's when
// libcurl cannot be loaded (it is loaded on the first call). Prints nothing.
std::expected<void, std::string> checkHealth();

}  // namespace tavlo::service
