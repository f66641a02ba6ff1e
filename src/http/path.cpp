/*
 * Normalises whole paths and percent-decodes single segments, each job paired with a check that
 * compares without building a string. Cleaning does not decode, so an escaped slash stays inside
 * its segment. The two halves of a pair walk their input separately, so a rule changed in one must
 * change in the other.
 */
#include "http/path.hpp"

#include <optional>
#include <vector>

namespace tavlo::http {

namespace {

// Calls `each` for every piece of `text` between the separators.
template <class Each>
void splitAt(std::string_view text, char separator, Each each) {
  // Empty pieces are passed on too: "a//b" gives "a", "" and "b", and an empty text gives one
  // empty piece.
  for (;;) {
    auto end = text.find(separator);
    each(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::optional<int> hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A "%" without two hex digits after it, which leaves a segment undecoded.
bool hasInvalidEscape(std::string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') continue;
    if (i + 2 >= segment.size() || !hexValue(segment[i + 1]) || !hexValue(segment[i + 2])) return true;
    i += 2;
  }
  return false;
}

std::string_view withoutLeadingSlash(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  // Views into `path`, used as a stack: "/a/./b/../c/" pushes a and b, pops b, pushes c and comes
  // out as "/a/c/".
  std::vector<std::string_view> kept;
  splitAt(withoutLeadingSlash(path), '/', [&kept](std::string_view segment) {
    if (segment.empty() || segment == ".") return;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      return;
    }
    kept.push_back(segment);
  });

  std::string clean;
  for (auto segment : kept) clean.append("/").append(segment);
  // Covers paths whose segments all cancel out: "/a/.." has no trailing slash and would otherwise
  // give an empty text.
  if (clean.empty()) return "/";
  if (path.ends_with('/')) clean.push_back('/');
  return clean;
}

bool isCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  for (;;) {
    const auto end = path.find('/');
    const std::string_view segment = path.substr(0, end);
    if (segment == "." || segment == "..") return false;
    // Tested before the empty-segment rule, so that a last empty segment passes: "/" and "/a/" are
    // clean, "//" is not.
    if (end == std::string_view::npos) return true;
    if (segment.empty()) return false;
    path.remove_prefix(end + 1);
  }
}

std::string decodeSegment(std::string_view segment) {
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      decoded.push_back(segment[i]);
      continue;
    }
    auto high = i + 2 < segment.size() ? hexValue(segment[i + 1]) : std::nullopt;
    auto low = i + 2 < segment.size() ? hexValue(segment[i + 2]) : std::nullopt;
    // Drops what was decoded so far: "%41%zz" comes back whole, not as "A%zz".
    if (!high || !low) return std::string(segment);
    decoded.push_back(static_cast<char>(*high * 16 + *low));
    // Decoded characters are not scanned again: "%2541" gives "%41", not "A".
    i += 2;
  }
  return decoded;
}

bool decodedSegmentEquals(std::string_view segment, std::string_view text) {
  if (segment.find('%') == std::string_view::npos) return segment == text;
  std::size_t at = 0;
  for (std::size_t i = 0; i < segment.size(); ++i, ++at) {
    char c = segment[i];
    if (c == '%') {
      auto high = i + 2 < segment.size() ? hexValue(segment[i + 1]) : std::nullopt;
      auto low = i + 2 < segment.size() ? hexValue(segment[i + 2]) : std::nullopt;
      // An invalid escape leaves the whole segment undecoded.
      if (!high || !low) return segment == text;
      c = static_cast<char>(*high * 16 + *low);
      i += 2;
    }
    // A mismatch is not final while an invalid escape may follow: "%41%zz" differs from the same
    // text at once ('A' against '%'), yet equals it undecoded.
    if (at >= text.size() || text[at] != c) return hasInvalidEscape(segment) && segment == text;
  }
  // Every decoded character matched, but `text` may go on: "%41" against "AB" ends with `at` 1 of
  // 2.
  return at == text.size();
}

}  // namespace tavlo::http
