#pragma once
// Small helpers shared by the API tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace tavlo::testing {

inline std::string errorBody(std::string_view message) {
  return "{\"error\":\"" + std::string(message) + "\"}\n";
}

// Status and body of one answer, compared together so a failure shows both.
inline void expectAnswer(const ParsedResponse& r, int status, std::string_view body) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.body, body);
}

inline std::string header(const ParsedResponse& r, std::string_view name) {
  const std::string* v = r.header(name);
  return v ? *v : "<missing>";
}

}  // namespace tavlo::testing
