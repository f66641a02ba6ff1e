/*
 * Reads the factor for time limits from the environment, taking unset or empty as 1.
 */
#include "support/time_scale.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavlo::testing {

int timeScale() {
  // Parsed once, then kept; if the parse throws, the next call tries again.
  static const int scale = [] {
    const char* set = std::getenv("TAVLO_TEST_TIME_SCALE");
    if (set == nullptr || *set == '\0') return 1;
    const std::string_view text(set);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "2x" parses as 2 but stops at the x.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 100) {
      throw std::invalid_argument("TAVLO_TEST_TIME_SCALE must be a whole number from 1 to 100, not '" +
                                  std::string(text) + "'");
    }
    return value;
  }();
  return scale;
}

}  // namespace tavlo::testing
