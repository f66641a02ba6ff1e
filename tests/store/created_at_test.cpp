// The creation-time text that orders the listing of groups.
#include "store/groups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavlo::store {
namespace {

using namespace std::chrono;

struct TimeCase {
  Nanotime time;
  std::string text;
};

// A fraction loses its trailing zeros, and a zero fraction loses its dot too: 120us is 000120000ns
// and becomes ".00012". One nanosecond before midnight must give the previous date, and the epoch
// and a leap day are covered as well.
TEST(CreatedAt, FormatsUtcWithTrimmedNanoseconds) {
  const Nanotime day = sys_days{2024y / March / 9};
  const TimeCase cases[] = {
      {day + 13h + 5min + 7s, "2024-03-09T13:05:07Z"},
      {day + 13h + 5min + 7s + 1ns, "2024-03-09T13:05:07.000000001Z"},
      {day + 13h + 5min + 7s + 100ms, "2024-03-09T13:05:07.1Z"},
      {day + 13h + 5min + 7s + 120us, "2024-03-09T13:05:07.00012Z"},
      {day + 13h + 5min + 7s + 999999999ns, "2024-03-09T13:05:07.999999999Z"},
      {day, "2024-03-09T00:00:00Z"},
      {day - 1ns, "2024-03-08T23:59:59.999999999Z"},
      {Nanotime{}, "1970-01-01T00:00:00Z"},
      {sys_days{2000y / February / 29} + 23h + 59min + 59s + 500ms, "2000-02-29T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatCreatedAt(c.time), c.text);
  }
}

}  // namespace
}  // namespace tavlo::store
