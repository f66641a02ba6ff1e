#pragma once
// A second opinion on a JSON body, from Boost.JSON's parser: whether the body is one
// JSON value, and the members of a top-level object in order, duplicates kept. Strings
// come as the parser decodes them, with bytes that are not UTF-8 left as they are.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::fuzz {

struct OracleMember {
  enum class Kind { string, integer, otherNumber, null, other };  // other: true, false, [...], {...}
  std::string name;
  Kind kind = Kind::other;
  std::string text;           // for strings
  std::int64_t integer = 0;   // for integers in the signed 64-bit range
};

struct OracleRead {
  // incomparable: the body holds something valid that Boost.JSON refuses, so the two
  // readers cannot be compared on it: a \u escape of half a surrogate pair (which our
  // reader takes as U+FFFD) or an exponent too large for Boost.JSON to count.
  enum class Outcome { value, invalid, incomparable };
  enum class Top { object, null, other };
  Outcome outcome = Outcome::invalid;
  Top top = Top::other;
  std::vector<OracleMember> members;  // of a top-level object
};

// Parses `body` as one JSON value between white space, nested at most `maxDepth` deep.
OracleRead oracleRead(std::string_view body, std::size_t maxDepth);

}  // namespace tavlo::fuzz
