/*
 * Turns comma-separated settings into host names and origins in the one form they are compared in.
 * Both parsers give forEachEntry a lambda that lower-cases an entry, validates the result and
 * appends it, so order and duplicates are kept. The first malformed entry ends the walk; its
 * error, quoting the entry as written, replaces everything collected so far.
 */
#include "net/site_rules.hpp"

#include <algorithm>

#include "net/address.hpp"
#include "net/ascii.hpp"

namespace tavlo::net {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // Both positions are inclusive, hence the + 1: for " a b " they are 1 and 3, and the length is
  // 3.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls `take` with each non-empty entry of a comma-separated list, blanks trimmed;
// stops at the first error it returns.
template <class Take>
std::expected<void, std::string> forEachEntry(std::string_view list, Take take) {
  for (std::size_t from = 0; from <= list.size();) {
    // min turns npos into the list's end, so the last entry needs no case of its own. `from` then
    // becomes size + 1, which ends the loop; after a trailing comma it equals size, and the extra
    // turn finds an empty entry.
    const auto comma = std::min(list.find(',', from), list.size());
    const std::string_view entry = trimBlanks(list.substr(from, comma - from));
    from = comma + 1;
    if (entry.empty()) continue;
    if (auto taken = take(entry); !taken) return taken;
  }
  return {};
}

bool isLabelCharacter(char c) {
  // Upper case is missing on purpose of the canonical form: names must be lower-cased before they
  // get here.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Canonical names of dot-separated labels of letters, digits, '-' and '_'.
bool isHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // Counts the characters since the last dot, so a zero at a dot or at the end reveals an empty
  // label, as in "a..b" or "nas.". An IPv4 address passes as four labels of digits; an IPv6
  // address fails on its colons.
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (isLabelCharacter(c)) {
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
  // Excluding position 0 also guarantees that scheme.front() below has a character to read.
  if (separator == 0 || separator == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, separator);
  if (!(scheme.front() >= 'a' && scheme.front() <= 'z') || !std::ranges::all_of(scheme, isSchemeCharacter)) {
    return false;
  }
  const std::string_view authority = origin.substr(separator + 3);
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7f.
  const bool visible = std::ranges::all_of(authority, [](char c) { return c > ' ' && c < 0x7f; });
  if (!visible || authority.find_first_of("/?#@") != std::string_view::npos) return false;
  const auto host = hostOfAuthority(authority);
  return host && !host->empty();
}

// The error for a malformed entry: the entry quoted, then why. Built by appending, which
// also keeps GCC 12 from a false -Wstringop-overflow on `"\"" + std::string(entry)`.
std::unexpected<std::string> malformed(std::string_view entry, std::string_view why) {
  std::string message;
  message.reserve(entry.size() + why.size() + 3);
  message.append("\"").append(entry).append("\" ").append(why);
  return std::unexpected(std::move(message));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> parseAllowedHosts(std::string_view list) {
  std::vector<std::string> hosts;
  auto parsed = forEachEntry(list, [&](std::string_view entry) -> std::expected<void, std::string> {
    // Handled before validation, because '*' is not a label character.
    if (entry == "*") {
      hosts.emplace_back(entry);
      return {};
    }
    // The leading dot is set aside for the check, which would see an empty label, and put back
    // when storing: ".Example.com." is kept as ".example.com".
    const bool domain = entry.starts_with('.');
    std::string name = canonicalHostName(domain ? entry.substr(1) : entry);
    if (!isHostName(name)) {
      return malformed(entry,
                       "is not a host name: give names without a scheme or port (nas.example.com), "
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
    // Lower-cased first because isOrigin knows only lower-case schemes. Nothing else is
    // normalised: an origin written with ":443" stays different from the same one without it.
    std::string origin = lowerAscii(entry);
    if (!isOrigin(origin)) {
      return malformed(entry,
                       "is not an origin: give scheme://host or scheme://host:port without a path, "
                       "such as https://ui.example.com");
    }
    origins.push_back(std::move(origin));
    return {};
  });
  if (!parsed) return std::unexpected(parsed.error());
  return origins;
}

}  // namespace tavlo::net
