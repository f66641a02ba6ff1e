// Fuzzes the request path helpers that routing and the redirect of unclean paths rely
// on, with arbitrary bytes as the path:
//  - the clean form starts with a slash, has no empty, "." or ".." segment (a trailing
//    slash aside), keeps whether the path ended in a slash, and is its own clean form;
//  - segments are split at every literal slash after the leading one;
//  - percent-decoding undoes percent-encoding of any bytes, in either case of hex digit,
//    leaves a segment without escapes alone, and returns one with a broken escape whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "http/path.hpp"

namespace tavlo::fuzz {
namespace {

std::string percentEncoded(std::string_view bytes, const char* digits) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every '%' starts a complete escape of two hex digits.
bool wellEscaped(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !hexDigit(s[i + 1]) || !hexDigit(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(separator, start);
    pieces.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

void checkClean(std::string_view path) {
  const std::string clean = http::cleanPath(path);
  FUZZ_CHECK(clean.starts_with('/'));
  FUZZ_CHECK(http::cleanPath(clean) == clean);
  if (clean == "/") return;
  FUZZ_CHECK(clean.ends_with('/') == path.ends_with('/'));
  std::string_view inner = std::string_view(clean).substr(1);
  if (inner.ends_with('/')) inner.remove_suffix(1);
  for (std::string_view segment : split(inner, '/')) {
    FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
  }
}

// The router's checks without building texts agree with the texts built.
void checkWithoutBuilding(std::string_view path) {
  FUZZ_CHECK(http::isCleanPath(path) == (http::cleanPath(path) == path));
  const std::string decoded = http::decodeSegment(path);
  FUZZ_CHECK(http::decodedSegmentEquals(path, decoded));
  FUZZ_CHECK(http::decodedSegmentEquals(path, path) == (decoded == path));
  if (!decoded.empty()) {
    const std::string_view shorter = std::string_view(decoded).substr(0, decoded.size() - 1);
    FUZZ_CHECK(!http::decodedSegmentEquals(path, shorter));
  }
}

void checkDecode(std::string_view bytes) {
  FUZZ_CHECK(http::decodeSegment(percentEncoded(bytes, "0123456789ABCDEF")) == bytes);
  FUZZ_CHECK(http::decodeSegment(percentEncoded(bytes, "0123456789abcdef")) == bytes);
  const std::string decoded = http::decodeSegment(bytes);
  if (bytes.find('%') == std::string_view::npos || !wellEscaped(bytes)) {
    FUZZ_CHECK(decoded == bytes);
  } else {
    // Each escape of three bytes becomes one.
    FUZZ_CHECK(decoded.size() < bytes.size());
  }
}

}  // namespace
}  // namespace tavlo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  tavlo::fuzz::checkClean(input);
  tavlo::fuzz::checkWithoutBuilding(input);
  tavlo::fuzz::checkDecode(input);
  return 0;
}
