/*
 * Checks the header list, lookup and reset of a Response. Headers are compared through
 * headerLines(), so their order and spelling count as well as their values.
 */
#include "http/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tavlo::http::Response;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Adds through set(), so a name repeated in the list would replace its earlier value.
Response withHeaders(const HeaderList& headers) {
  Response res;
  for (const auto& [name, value] : headers) res.set(name, value);
  return res;
}

// The last two rows hold names that contain the one being set, X-Ab and AX-A against X-A. Matching
// a mere prefix or suffix would overwrite the wrong header.
TEST(ResponseHeaders, SetReplacesTheHeaderOfTheNameIgnoringCaseInItsPlace) {
  struct Case {
    const char* name;
    HeaderList before;
    const char* setName;
    const char* value;
    std::string after;
  } cases[] = {
      {"new name is appended", {{"A", "1"}}, "B", "v", "A: 1\r\nB: v\r\n"},
      {"same spelling replaced in place", {{"A", "1"}, {"B", "2"}}, "A", "v", "A: v\r\nB: 2\r\n"},
      {"other letter case replaced", {{"content-type", "x"}, {"B", "2"}}, "Content-Type", "v",
       "Content-Type: v\r\nB: 2\r\n"},
      {"longer value", {{"A", "1"}, {"B", "2"}}, "a", "a longer one", "a: a longer one\r\nB: 2\r\n"},
      {"shorter value", {{"A", "long value"}, {"B", "2"}}, "A", "", "A: \r\nB: 2\r\n"},
      {"names differing beyond case stay", {{"X-Ab", "1"}, {"X-A", "2"}}, "x-a", "v", "X-Ab: 1\r\nx-a: v\r\n"},
      {"a name that ends another's stays", {{"AX-A", "1"}}, "X-A", "v", "AX-A: 1\r\nX-A: v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res = withHeaders(c.before);
    res.set(c.setName, c.value);
    EXPECT_EQ(res.headerLines(), c.after);
  }
}

// An empty value must be found and differ from a missing header. "Locatio" and "Locations" show
// that the whole name has to match, and "/x: y" that a separator inside a value does not cut it.
TEST(ResponseHeaders, FindReturnsTheValueIgnoringCase) {
  const Response res = withHeaders({{"Allow", "GET"}, {"Empty", ""}, {"Location", "/x: y"}});
  struct Case {
    const char* name;
    const char* value;  // nullptr: not found
  } cases[] = {{"allow", "GET"}, {"LOCATION", "/x: y"}, {"empty", ""}, {"Locatio", nullptr},
               {"Locations", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = res.find(c.name);
    if (c.value == nullptr) {
      EXPECT_FALSE(found);
    } else {
      EXPECT_EQ(found, c.value);
    }
  }
}

// The status returns to 200, not to zero.
TEST(ResponseHeaders, ClearStartsANewEmptyAnswer) {
  Response res = withHeaders({{"A", "1"}});
  res.status = 404;
  res.body = "x";
  res.clear();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.headerLines(), "");
}

}  // namespace
