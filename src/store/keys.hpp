#pragma once
// The keys clients send: group identifiers, rule keys and note keys.
#include <string>
#include <string_view>

#include "store/errors.hpp"

namespace tavlo::store {

// A hexadecimal digit in either case.
constexpr bool isHex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "g-" and 32 lower-case hex digits (made here), or "custom-" and a UUID-shaped text of
// 8-4-4-4-12 hex digits in either case (made by clients). The whole text must match.
bool validGroupID(std::string_view id) noexcept;

// A fresh server-form identifier from 16 bytes of the system's secure random source.
Result<std::string> newID();

// A rule key: 1 to 300 bytes, no character below U+0020 and no U+007F.
bool validToken(std::string_view key) noexcept;

// "peer:" or "target:" with at least one more byte, and a valid token as a whole.
bool validNoteKey(std::string_view key) noexcept;

}  // namespace tavlo::store
