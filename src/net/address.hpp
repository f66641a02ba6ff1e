#pragma once
// Addresses and host names, read one way for the server, the checks on requests and the
// health probe, so that they never disagree: splitting "host:port" (a listen address, a
// Host header, an origin's authority), and telling IP literals and loopback hosts apart.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo::net {

struct HostPort {
  std::string host;  // empty: every interface; brackets removed from an IPv6 host
  std::string port;  // a number or a service name
};

// A listen address ("host:port", "[v6 host]:port", ":port") split into its parts, or a
// short text saying what is wrong with it. The port is required.
std::expected<HostPort, std::string> splitHostPort(std::string_view address);

// The host of an authority as a Host header or an origin carries it: "name",
// "name:port", "[v6]" or "[v6]:port", brackets removed; nullopt when it has none of these
// shapes (an IPv6 address without brackets, for one). The port is not looked at.
std::optional<std::string_view> hostOfAuthority(std::string_view authority);

// True when `authority` has the form of a Host header's value: uri-host [":" port] as
// RFC 3986 writes them (no user info, a port of digits only). The empty value is one.
bool isAuthority(std::string_view authority);

// True for an IPv4 address in dotted-decimal form and for an IPv6 address (with or
// without its square brackets).
bool isIpLiteral(std::string_view host);

// True for "localhost" and literal loopback addresses (127.0.0.0/8, ::1, IPv4-mapped
// 127.0.0.0/8); IPv6 hosts may be given with or without their square brackets.
bool isLoopbackHost(std::string_view host);

// A host name in the form names are compared in: ASCII lower case, without the one
// trailing dot that makes a name absolute ("NAS.local." is "nas.local").
std::string canonicalHostName(std::string_view host);
// The host name without that trailing dot, in the letter case it came in.
std::string_view withoutTrailingDot(std::string_view host);

// True when `name` is `domain` itself or a name under it, ignoring ASCII case.
bool isInDomain(std::string_view name, std::string_view domain);

}  // namespace tavlo::net
