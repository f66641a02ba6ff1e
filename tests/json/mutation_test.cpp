// Bounded random mutations of valid bodies (a fixed seed keeps runs repeatable): the
// typed reader, the member-skipping reader and the syntax check must agree, and none
// may read past the body (the sanitizers watch that).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "json/json_read.hpp"
#include "json/records.hpp"

namespace tavlo::json::testing {
namespace {

using ::testing::PrintToString;

// Bytes that matter to the grammar, and a few that are never valid outside strings.
constexpr std::string_view kInteresting = "{}[]\":,\\ntrufalse0123456789-+.eEu \t\n\r\x01\x7F\xC3\xA9\xED\xFF";

std::string mutate(std::string body, std::mt19937& rng) {
  std::uniform_int_distribution<int> edits(1, 3);
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<std::size_t> pick(0, kInteresting.size() - 1);
  for (int n = edits(rng); n > 0; --n) {
    std::uniform_int_distribution<std::size_t> at(0, body.size());
    const std::size_t pos = at(rng);
    const char c = kInteresting[pick(rng)];
    switch (kind(rng)) {
      case 0:
        body.insert(pos, 1, c);
        break;
      case 1:
        if (pos < body.size()) body.erase(pos, 1);
        break;
      default:
        if (pos < body.size()) body[pos] = c;
        break;
    }
  }
  return body;
}

void expectAgreement(const std::string& body) {
  SCOPED_TRACE(PrintToString(body));
  const ReadResult syntax = checkSyntax(body);
  Nothing nothing;
  const ReadResult skipped = readJSON(body, nothing);
  Bundle bundle;
  const ReadResult typed = readJSON(body, bundle);
  const auto first = body.find_first_not_of(" \t\r\n");
  const bool record = first != std::string::npos && (body[first] == '{' || body[first] == 'n');
  if (record) {
    ASSERT_EQ(skipped.has_value(), syntax.has_value());
    if (!syntax) {
      EXPECT_EQ(skipped.error().code, syntax.error().code);
      EXPECT_EQ(skipped.error().offset, syntax.error().offset);
    }
  } else {
    EXPECT_FALSE(skipped);
  }
  // Typing can only refuse more, and valid JSON only for the type of a value.
  if (!syntax) {
    EXPECT_FALSE(typed);
  }
  if (syntax && record && !typed) {
    EXPECT_TRUE(typed.error().code == ReadErrc::wrongType ||
                typed.error().code == ReadErrc::outOfRange)
        << typed.error().message();
  }
}

TEST(Mutation, ReadersAgreeOnMutatedBodies) {
  const std::string seeds[] = {
      R"({"key":"a\u00e9\ud83d\ude00","count":-12,"tags":{"a":"b","c":null},)"
      R"("items":[{"id":"x","port":1},null,{"ID":"y"}],"other":[1,{"z":true},-0.5e3]})",
      R"({"items":[{"id":"\"\\/\b\f\n\r\t","port":9223372036854775807}],"key":null})",
      R"({"tags":{"\ud800":"\udc00","k":""},"count":0,"x":[[[[]]],{}]})",
      "null",
      "[1,2]",
  };
  std::mt19937 rng(20240601);
  for (const auto& seed : seeds) {
    expectAgreement(seed);
    for (int i = 0; i < 3000; ++i) {
      expectAgreement(mutate(seed, rng));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tavlo::json::testing
