#include "http/site_guard.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "net/address.hpp"
#include "net/ascii.hpp"

namespace tavlo::http {

namespace {

// Suffixes that no public DNS answers for (special-use and home-network names).
constexpr std::array<std::string_view, 5> kHomeDomains{"localhost", "local", "home.arpa", "internal", "lan"};

bool isSafeMethod(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

bool hostAccepted(const net::SiteRules& rules, std::string_view header) {
  if (header.empty()) return true;  // as if there were none
  if (std::ranges::find(rules.hosts, "*") != rules.hosts.end()) return true;
  const auto host = net::hostOfAuthority(header);
  if (!host || host->empty()) return false;
  if (net::isIpLiteral(*host)) return true;
  // Compared ignoring case rather than lowered into a copy: no allocation per request.
  const std::string_view name = net::withoutTrailingDot(*host);
  if (name.empty()) return false;
  if (name.find('.') == std::string_view::npos) return true;  // one label: never a public DNS name
  const auto inDomain = [&](std::string_view domain) { return net::isInDomain(name, domain); };
  if (std::ranges::any_of(kHomeDomains, inDomain)) return true;
  return std::ranges::any_of(rules.hosts, [&](std::string_view allowed) {
    return allowed.starts_with('.') ? net::isInDomain(name, allowed.substr(1))
                                    : net::equalsIgnoringAsciiCase(name, allowed);
  });
}

bool writeAccepted(const net::SiteRules& rules, const Request& req) {
  if (req.origin && std::ranges::any_of(rules.origins, [&](std::string_view allowed) {
        return net::equalsIgnoringAsciiCase(*req.origin, allowed);
      })) {
    return true;
  }
  if (req.fetchSite) return *req.fetchSite == "same-origin" || *req.fetchSite == "none";
  if (!req.origin) return true;
  // Origin "null" (a sandboxed or opaque origin) has no "://" and never passes.
  const std::string_view origin = *req.origin;
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos || !req.host) return false;
  return net::equalsIgnoringAsciiCase(origin.substr(separator + 3), *req.host);
}

// A Host value as a log line can show it: its canonical name when it has one, with
// every byte that could end or fake a line (or is not printable ASCII) escaped.
std::string printableHost(std::string_view header) {
  const auto host = net::hostOfAuthority(header);
  std::string name = host && !host->empty() ? net::canonicalHostName(*host) : std::string(header);
  const bool cut = name.size() > RefusedHostLog::kMaxNameBytes;
  if (cut) name.resize(RefusedHostLog::kMaxNameBytes);
  std::string printable;
  for (unsigned char c : name) {
    if (c > ' ' && c < 0x7f && c != '"' && c != '\\') {
      printable.push_back(static_cast<char>(c));
    } else {
      constexpr std::string_view digits = "0123456789abcdef";
      printable.append("\\x").push_back(digits[c >> 4]);
      printable.push_back(digits[c & 0xf]);
    }
  }
  if (cut) printable.append("...");
  return printable;
}

}  // namespace

Verdict judge(const net::SiteRules& rules, const Request& req) {
  if (req.host && !hostAccepted(rules, *req.host)) return Verdict::foreignHost;
  if (isSafeMethod(req.method) || writeAccepted(rules, req)) return Verdict::pass;
  return Verdict::crossOriginWrite;
}

std::string RefusedHostLog::lineFor(std::string_view host) {
  std::string name = printableHost(host);
  const std::lock_guard lock(mutex_);
  if (full_ || logged_.contains(name)) return {};
  if (logged_.size() == kMaxNames) {
    full_ = true;
    return "http: refused " + std::to_string(kMaxNames) + " host names; further ones are not logged";
  }
  std::string line = "http: refused host name \"" + name +
                     "\" (not an IP address, localhost or a home-network name); to accept it, add " + name +
                     " to TAVLO_ALLOWED_HOSTS";
  logged_.insert(std::move(name));
  return line;
}

Verdict SiteGuard::check(const Request& req) {
  const Verdict verdict = judge(rules_, req);
  if (verdict == Verdict::foreignHost && log_) {
    if (const std::string line = refused_.lineFor(*req.host); !line.empty()) log_(line);
  }
  return verdict;
}

}  // namespace tavlo::http
