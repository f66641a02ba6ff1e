/*
 * Checks group identifiers and keys by their text alone, without the database, so a well-formed
 * identifier may still name no group. newID builds the form that serverForm accepts, so a change
 * to prefix, length or digit case must be made in both.
 */
#include "store/keys.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <initializer_list>

namespace tavlo::store {
namespace {

bool isLowerHex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// `s` is exactly `count` characters accepted by `accept`.
template <class Accept>
bool allOf(std::string_view s, std::size_t count, Accept accept) noexcept {
  if (s.size() != count) return false;
  for (char c : s) {
    if (!accept(c)) return false;
  }
  return true;
}

bool serverForm(std::string_view id) noexcept {
  constexpr std::string_view prefix = "g-";
  return id.starts_with(prefix) && allOf(id.substr(prefix.size()), 32, isLowerHex);
}

bool clientForm(std::string_view id) noexcept {
  constexpr std::string_view prefix = "custom-";
  if (!id.starts_with(prefix)) return false;
  std::string_view rest = id.substr(prefix.size());
  bool first = true;
  // Every run but the first needs a hyphen before it: 32 digits and 4 hyphens make 36 characters
  // after the prefix.
  for (std::size_t run : {8, 4, 4, 4, 12}) {
    if (!first) {
      if (rest.empty() || rest.front() != '-') return false;
      rest.remove_prefix(1);
    }
    first = false;
    if (rest.size() < run || !allOf(rest.substr(0, run), run, isHex)) return false;
    rest.remove_prefix(run);
  }
  return rest.empty();
}

constexpr std::size_t kMaxTokenBytes = 300;

}  // namespace

bool validGroupID(std::string_view id) noexcept { return serverForm(id) || clientForm(id); }

Result<std::string> newID() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so each pass
    // resumes at filled.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string id = "g-";
  for (unsigned char b : bytes) {
    // High half first: 0xa7 becomes "a7", so 16 bytes give 32 digits.
    id += digits[b >> 4];
    id += digits[b & 0x0f];
  }
  return id;
}

bool validToken(std::string_view key) noexcept {
  if (key.empty() || key.size() > kMaxTokenBytes) return false;
  // Every byte of a multi-byte UTF-8 character (and every invalid byte) is at least
  // 0x80, so a byte scan finds exactly the forbidden characters.
  for (char c : key) {
    // Where char is signed, bytes from 0x80 up are negative and would wrongly pass as below 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

bool validNoteKey(std::string_view key) noexcept {
  for (std::string_view prefix : {std::string_view("peer:"), std::string_view("target:")}) {
    // The prefix counts towards the 300 bytes; "peer:" alone is refused.
    if (key.starts_with(prefix) && key.size() > prefix.size()) return validToken(key);
  }
  return false;
}

}  // namespace tavlo::store
