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

// True for "localhost" and literal loopback addresses (127.0.0.0/8, ::1, IPv4-mapped
// 127.0.0.0/8); such hosts are always asked directly, never through a proxy.
// IPv6 hosts may be given with or without their square brackets.
bool isLoopbackHost(std::string_view host);

// GET healthURL(), following up to 9 redirects, all within 2 seconds. Success on a
// final 200; otherwise an error text such as "health status 503", or the loader's when
// libcurl cannot be loaded (it is loaded on the first call). Prints nothing.
std::expected<void, std::string> checkHealth();

}  // namespace tavlo::service
