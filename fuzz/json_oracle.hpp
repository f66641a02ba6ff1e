#pragma once
// A second opinion on a JSON body, from Boost.JSON's parser: whether the body is one
// JSON value, and the value itself near the top, objects with their members in order
// and duplicates kept. Strings come as that parser decodes them, with bytes that are not
// UTF-8 left as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::fuzz {

// Values nested deeper than this are not kept (the container holding them is).
inline constexpr std::size_t kOracleKeptDepth = 3;

struct OracleMember;

struct OracleValue {
  enum class Kind { object, array, string, integer, otherNumber, boolean, null };
  Kind kind = Kind::null;
  std::string text;                    // a string's
  std::int64_t integer = 0;            // an integer's that fits in 64 bits
  std::vector<OracleMember> members;   // an object's
  std::vector<OracleValue> elements;   // an array's
};

struct OracleMember {
  std::string name;
  OracleValue value;
};

struct OracleRead {
  // incomparable: the body holds something valid that Boost.JSON refuses, so the two
  // readers cannot be compared on it: a \u escape of half a surrogate pair (which our
  // reader takes as U+FFFD) or an exponent too large for Boost.JSON to count.
  enum class Outcome { value, invalid, incomparable };
  Outcome outcome = Outcome::invalid;
  OracleValue top;
};

// Parses `body` as one JSON value between white space, nested at most `maxDepth` deep.
OracleRead oracleRead(std::string_view body, std::size_t maxDepth);

}  // namespace tavlo::fuzz
