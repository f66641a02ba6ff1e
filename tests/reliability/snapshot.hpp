#pragma once
// The answer of GET /tavlo read back into plain values, and what makes a stored group
// well-formed, for tests that check the data after crashes and faults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_read.hpp"

namespace tavlo::testing {

struct StoredGroup {
  std::string id;
  std::string name;
  std::string code;
  std::int64_t startPort = 0;
  std::string accent;
  bool operator==(const StoredGroup&) const = default;
};

struct Snapshot {
  std::vector<StoredGroup> groups;
  text::TextMap assignments;
  text::TextMap notes;
  text::TextMap schemes;

  const StoredGroup* findGroup(std::string_view id) const;
};

void describe(json::Fields& f, StoredGroup& g);
void describe(json::Fields& f, Snapshot& s);

// Nullopt when `body` is not a JSON object.
std::optional<Snapshot> parseSnapshot(std::string_view body);
std::optional<StoredGroup> parseGroup(std::string_view body);

// What is wrong with a group the service created, or "" when nothing is: a server-form
// identifier, a name and a code, a port from 1 to 65535 and a "#rrggbb" accent.
std::string groupDefect(const StoredGroup& group);

}  // namespace tavlo::testing
