/*
 * Turns a nanosecond time point into UTC text by splitting it into day, time of day and leftover
 * nanoseconds, each rounded down so that a time before 1970 still gives non-negative clock fields.
 */
#include "store/created_at.hpp"

#include <cstdio>

namespace tavlo::store {

std::string formatCreatedAt(Nanotime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(t - day)};
  const long nanos = static_cast<long>((t - floor<seconds>(t)).count());

  char text[40];
  const int n = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<long long>(time.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  if (nanos != 0) {
    std::snprintf(text, sizeof text, "%09ld", nanos);
    std::string fraction(text);
    // A count of 120000000 becomes "12"; a non-zero count leaves at least one digit to keep.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

}  // namespace tavlo::store
