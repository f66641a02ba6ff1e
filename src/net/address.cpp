/*
 * Splits authorities and listen addresses into host and port, and tests or normalises host names,
 * by text alone: no name is ever resolved. The three parsers differ in strictness. splitHostPort
 * demands a port and copies both parts; hostOfAuthority lets the port be absent and returns a view
 * into its argument, which must outlive it; isAuthority also checks the characters and answers
 * only yes or no. The functions share no state, so they can be called in any order.
 */
#include "net/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

#include "net/ascii.hpp"

namespace tavlo::net {

namespace {

std::string_view withoutBrackets(std::string_view host) {
  // The size test comes first because front() and back() are undefined on an empty view. A host
  // with only one of the brackets is returned as it is, and inet_pton then refuses it.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986's unreserved and sub-delims characters.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// reg-name, percent escapes included (may be empty).
bool isRegName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%') {
      // The bound is tested before the digits are read: in "%4" i + 2 is 2, equal to the size, so
      // the cut-off escape is refused.
      if (i + 2 >= name.size() || !isHexDigit(name[i + 1]) || !isHexDigit(name[i + 2])) return false;
      i += 2;
    } else if (!isNameCharacter(name[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isAuthority(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    // IP-literal: an IPv6 address or IPvFuture, whose exact form is not needed here.
    const auto close = authority.find(']');
    // close == 1 is "[]", a literal with nothing inside.
    if (close == std::string_view::npos || close == 1) return false;
    const std::string_view inside = authority.substr(1, close - 1);
    if (!std::ranges::all_of(inside, [](char c) { return isNameCharacter(c) || c == ':'; })) return false;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    // Splitting at the first colon leaves any later one in the port, where the digit test refuses
    // it: "::1" becomes an empty host and the port ":1".
    const auto colon = authority.find(':');
    if (!isRegName(authority.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // An empty port passes, so "nas" and "nas:" are both accepted.
  return std::ranges::all_of(port, isDigit);
}

std::expected<HostPort, std::string> splitHostPort(std::string_view address) {
  std::string_view host;
  std::string_view rest;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos) return std::unexpected("missing ']' in address");
    host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
    if (rest.empty()) return std::unexpected("missing port in address");
    if (rest.front() != ':') return std::unexpected("unexpected text after ']' in address");
  } else {
    // The last colon separates the port, so an IPv6 address without brackets shows itself by a
    // colon left in the host: "::1:80" gives the host "::1".
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("missing port in address");
    host = address.substr(0, colon);
    // Both branches leave the colon at the front of `rest`, which is what lets the port be taken
    // with substr(1).
    rest = address.substr(colon);
    if (host.find(':') != std::string_view::npos) return std::unexpected("too many colons in address");
  }
  std::string_view port = rest.substr(1);
  // Reached with a colon only from the bracketed form, as in "[::1]:80:90".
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
    // The search starts at 1 to step over the port's own colon.
    if (!rest.empty() && (rest.front() != ':' || rest.find_first_of(":[]", 1) != std::string_view::npos)) {
      return std::nullopt;
    }
    const std::string_view host = authority.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return std::nullopt;
    return host;
  }
  const auto colon = authority.find(':');
  // Without a colon the count is npos and the whole authority is the host. An empty authority
  // therefore yields an empty host, not nullopt; a caller that needs a name must test for that, as
  // isOrigin does.
  const std::string_view host = authority.substr(0, colon);
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (colon != std::string_view::npos && authority.find_first_of(":[]", colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return host;
}

bool isIpLiteral(std::string_view host) {
  // inet_pton reads a terminated text; no address is longer than this buffer, so the
  // request path's calls need no allocation.
  const std::string_view literal = withoutBrackets(host);
  std::array<char, INET6_ADDRSTRLEN> text{};
  // Refusing an equal size too keeps at least one zero of the cleared array behind the copy, as
  // the terminator.
  if (literal.size() >= text.size()) return false;
  std::ranges::copy(literal, text.begin());
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.data(), &v4) == 1 || inet_pton(AF_INET6, text.data(), &v6) == 1;
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoringAsciiCase(host, "localhost")) return true;
  const std::string literal(withoutBrackets(host));
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
    // A mapped address keeps its IPv4 octets in bytes 12 to 15, so byte 12 is the 127 of
    // ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

std::string_view withoutTrailingDot(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

std::string canonicalHostName(std::string_view host) { return lowerAscii(withoutTrailingDot(host)); }

bool isInDomain(std::string_view name, std::string_view domain) {
  if (name.size() == domain.size()) return equalsIgnoringAsciiCase(name, domain);
  // The size comparison must stay first, since the subtractions would wrap for a shorter name. The
  // dot test keeps to whole labels: for "example.com" (11 characters), "ui.example.com" has '.' at
  // 14 - 11 - 1 = 2 and matches, while "myexample.com" has 'y' at 1 and does not. `domain` is
  // expected without a leading dot.
  return name.size() > domain.size() && equalsIgnoringAsciiCase(name.substr(name.size() - domain.size()), domain) &&
         name[name.size() - domain.size() - 1] == '.';
}

}  // namespace tavlo::net
