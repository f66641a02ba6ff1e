/*
 * Cuts a listen address at the colon before its port and returns both halves as owned strings, or
 * the text of the first rule it breaks.
 */
#include "http/listen_address.hpp"

namespace tavlo::http {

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
    // The last colon splits, so a bare "::1" becomes host ":" and port "1" and fails the colon
    // check on the host.
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("missing port in address");
    host = address.substr(0, colon);
    rest = address.substr(colon);
    if (host.find(':') != std::string_view::npos) return std::unexpected("too many colons in address");
  }
  // Both branches leave a colon at the front of `rest`; "host:" passes with an empty port.
  std::string_view port = rest.substr(1);
  if (port.find(':') != std::string_view::npos) return std::unexpected("too many colons in address");
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return std::unexpected("unexpected bracket in address");
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace tavlo::http
