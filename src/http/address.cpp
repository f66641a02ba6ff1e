/*
 * Splits addresses into host and port and classifies host names, working on the text alone with no
 * name lookup. splitHostPort demands a port and says what is wrong, while hostOfAuthority lets the
 * port be absent and returns nothing for malformed input. isInDomain compares bytes exactly, so
 * names in mixed case must go through canonicalHostName first.
 */
#include "http/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "http/ascii.hpp"

namespace tavlo::http {

namespace {

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::expected<HostPort, std::string> splitHostPort(std::string_view address) {
  std::string_view host;
  std::string_view rest;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in address");
    // "[::1]:8080" gives the host "::1" and leaves ":8080" as the rest.
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    if (rest.empty()) return std::unexpected("missing port in address");
    if (rest.front() != ':') return std::unexpected("unexpected text after ']' in address");
  } else {
    // Searching from the end leaves any extra colon in the host, so a bare "::1:80" is refused
    // below instead of being split by guesswork.
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("missing port in address");
    host = address.substr(0, colon);
    rest = address.substr(colon);
    if (host.find(':') != std::string_view::npos) return std::unexpected("too many colons in address");
  }
  std::string_view port = rest.substr(1);
  if (port.find(':') != std::string_view::npos) return std::unexpected("too many colons in address");
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return std::unexpected("unexpected bracket in address");
  }
  return HostPort{std::string(host), std::string(port)};
}

std::optional<std::string_view> hostOfAuthority(std::string_view authority) {
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    // The search starts at 1 to skip the port's own colon: "[::1]" and "[::1]:80" pass,
    // "[::1]:80:90" does not.
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_of(":[]", 1) != std::string_view::npos)) {
      return std::nullopt;
    }
    const std::string_view host = authority.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return std::nullopt;
    return host;
  }
  const auto colon = authority.find(':');
  // Without a colon the position is npos, and substr then takes the whole text.
  const std::string_view host = authority.substr(0, colon);
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (colon != std::string_view::npos && authority.find_first_of(":[]", colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return host;
}

bool isIpLiteral(std::string_view host) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string literal(withoutBrackets(host));
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, literal.c_str(), &v4) == 1 || inet_pton(AF_INET6, literal.c_str(), &v6) == 1;
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoringAsciiCase(host, "localhost")) return true;
  const std::string literal(withoutBrackets(host));
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
    // A mapped IPv4 address fills the last four bytes, so byte 12 is its first octet, as in
    // ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

std::string canonicalHostName(std::string_view host) {
  // Drops a single root dot, so "Example.COM." and "example.com" compare equal.
  if (host.ends_with('.')) host.remove_suffix(1);
  return lowerAscii(host);
}

bool isInDomain(std::string_view name, std::string_view domain) {
  if (name.size() == domain.size()) return name == domain;
  // The size test keeps the index in range, and the dot test admits "a.example.com" to
  // "example.com" but not "badexample.com".
  return name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.';
}

}  // namespace tavlo::http
