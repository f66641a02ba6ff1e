#pragma once
// Splitting a listen address ("host:port", "[v6 host]:port", ":port") into its parts: the
// one reading of TAVLO_ADDR, shared by the server and the health probe so that the two
// never disagree on where the service listens.
#include <expected>
#include <string>
#include <string_view>

namespace tavlo::http {

struct HostPort {
  std::string host;  // empty: every interface; brackets removed from an IPv6 host
  std::string port;  // a number or a service name
};

// The parts, or a short text saying what is wrong with the address.
std::expected<HostPort, std::string> splitHostPort(std::string_view address);

}  // namespace tavlo::http
