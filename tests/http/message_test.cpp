#include "http/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tavlo::http::Response;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

TEST(ResponseHeaders, SetReplacesEveryHeaderOfTheNameIgnoringCase) {
  struct Case {
    const char* name;
    HeaderList before;
    const char* setName;
    HeaderList after;
  } cases[] = {
      {"new name is appended", {{"A", "1"}}, "B", {{"A", "1"}, {"B", "v"}}},
      {"same spelling replaced in place", {{"A", "1"}, {"B", "2"}}, "A", {{"A", "v"}, {"B", "2"}}},
      {"other letter case replaced", {{"content-type", "x"}, {"B", "2"}}, "Content-Type", {{"Content-Type", "v"}, {"B", "2"}}},
      {"duplicates collapse into the first place",
       {{"X", "1"}, {"B", "2"}, {"x", "3"}, {"X", "4"}},
       "X",
       {{"X", "v"}, {"B", "2"}}},
      {"names differing beyond case stay", {{"X-Ab", "1"}, {"X-A", "2"}}, "x-a", {{"X-Ab", "1"}, {"x-a", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response res;
    res.headers = c.before;
    res.set(c.setName, "v");
    EXPECT_EQ(res.headers, c.after);
  }
}

TEST(ResponseHeaders, FindReturnsTheFirstValueIgnoringCase) {
  Response res;
  res.headers = {{"Allow", "GET"}, {"ALLOW", "PUT"}, {"Location", "/x"}};
  struct Case {
    const char* name;
    const char* value;  // nullptr: not found
  } cases[] = {{"allow", "GET"}, {"LOCATION", "/x"}, {"Locatio", nullptr}, {"Locations", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* found = res.find(c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, c.value);
    }
  }
}

}  // namespace
