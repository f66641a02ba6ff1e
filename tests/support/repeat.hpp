#pragma once
#include <string>
#include <string_view>

namespace tavlo::testing {

// A character of three bytes in UTF-8 (U+4E2D): limits count characters, not bytes.
inline const std::string kZhong = "\xe4\xb8\xad";

// `piece` written `times` times in a row.
inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace tavlo::testing
