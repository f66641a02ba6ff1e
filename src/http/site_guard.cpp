#include "http/site_guard.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "http/address.hpp"
#include "http/ascii.hpp"

namespace tavlo::http {

namespace {

// Suffixes that no public DNS answers for (special-use and home-network names).
constexpr std::array<std::string_view, 5> kHomeDomains{"localhost", "local", "home.arpa", "internal", "lan"};

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls `take` with each non-empty entry of a comma-separated list, blanks trimmed;
// stops at the first error it returns.
template <class Take>
std::expected<void, std::string> forEachEntry(std::string_view list, Take take) {
  for (std::size_t from = 0; from <= list.size();) {
    const auto comma = std::min(list.find(',', from), list.size());
    const std::string_view entry = trimBlanks(list.substr(from, comma - from));
    from = comma + 1;
    if (entry.empty()) continue;
    if (auto taken = take(entry); !taken) return taken;
  }
  return {};
}

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Canonical names of dot-separated labels of letters, digits, '-' and '_'.
bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (isNameCharacter(c)) {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0;
}

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "scheme://authority" with a scheme of RFC 3986, an authority with a host, and nothing after it.
bool isOrigin(std::string_view origin) {
  const auto separator = origin.find("://");
  if (separator == 0 || separator == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, separator);
  if (!(scheme.front() >= 'a' && scheme.front() <= 'z') || !std::ranges::all_of(scheme, isSchemeCharacter)) {
    return false;
  }
  const std::string_view authority = origin.substr(separator + 3);
  const bool visible = std::ranges::all_of(authority, [](char c) { return c > ' ' && c < 0x7f; });
  if (!visible || authority.find_first_of("/?#@") != std::string_view::npos) return false;
  const auto host = hostOfAuthority(authority);
  return host && !host->empty();
}

bool isSafeMethod(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

bool hostAccepted(const SiteRules& rules, std::string_view header) {
  if (header.empty()) return true;  // as if there were none
  if (std::ranges::find(rules.hosts, "*") != rules.hosts.end()) return true;
  const auto host = hostOfAuthority(header);
  if (!host || host->empty()) return false;
  if (isIpLiteral(*host)) return true;
  const std::string name = canonicalHostName(*host);
  if (name.empty()) return false;
  if (name.find('.') == std::string::npos) return true;  // one label: never a public DNS name
  const auto inDomain = [&](std::string_view domain) { return isInDomain(name, domain); };
  if (std::ranges::any_of(kHomeDomains, inDomain)) return true;
  return std::ranges::any_of(rules.hosts, [&](std::string_view allowed) {
    return allowed.starts_with('.') ? isInDomain(name, allowed.substr(1)) : name == allowed;
  });
}

bool writeAccepted(const SiteRules& rules, const Request& req) {
  if (req.origin && std::ranges::any_of(rules.origins, [&](std::string_view allowed) {
        return equalsIgnoringAsciiCase(*req.origin, allowed);
      })) {
    return true;
  }
  if (req.fetchSite) return *req.fetchSite == "same-origin" || *req.fetchSite == "none";
  if (!req.origin) return true;
  // Origin "null" (a sandboxed or opaque origin) has no "://" and never passes.
  const std::string_view origin = *req.origin;
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos || !req.host) return false;
  return equalsIgnoringAsciiCase(origin.substr(separator + 3), *req.host);
}

// A Host value as a log line can show it: its canonical name when it has one, with
// every byte that could end or fake a line (or is not printable ASCII) escaped.
std::string printableHost(std::string_view header) {
  const auto host = hostOfAuthority(header);
  std::string name = host && !host->empty() ? canonicalHostName(*host) : std::string(header);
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

std::expected<std::vector<std::string>, std::string> parseAllowedHosts(std::string_view list) {
  std::vector<std::string> hosts;
  auto parsed = forEachEntry(list, [&](std::string_view entry) -> std::expected<void, std::string> {
    if (entry == "*") {
      hosts.emplace_back(entry);
      return {};
    }
    const bool domain = entry.starts_with('.');
    std::string name = canonicalHostName(domain ? entry.substr(1) : entry);
    if (!isHostName(name)) {
      return std::unexpected("\"" + std::string(entry) +
                             "\" is not a host name: give names without a scheme or port (nas.example.com), "
                             ".example.com for a domain and every name under it, or * for every name");
    }
    hosts.push_back(domain ? "." + name : std::move(name));
    return {};
  });
  if (!parsed) return std::unexpected(parsed.error());
  return hosts;
}

std::expected<std::vector<std::string>, std::string> parseAllowedOrigins(std::string_view list) {
  std::vector<std::string> origins;
  auto parsed = forEachEntry(list, [&](std::string_view entry) -> std::expected<void, std::string> {
    std::string origin = lowerAscii(entry);
    if (!isOrigin(origin)) {
      return std::unexpected("\"" + std::string(entry) +
                             "\" is not an origin: give scheme://host or scheme://host:port without a path, "
                             "such as https://ui.example.com");
    }
    origins.push_back(std::move(origin));
    return {};
  });
  if (!parsed) return std::unexpected(parsed.error());
  return origins;
}

Verdict judge(const SiteRules& rules, const Request& req) {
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
