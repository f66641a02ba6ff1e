#pragma once
// Records declared for the reader tests, described the way endpoints describe theirs.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "json/json_read.hpp"

namespace tavlo::json::testing {

struct Item {
  std::string id{};
  std::int64_t port = 0;
  bool operator==(const Item&) const = default;
};

// One field of every kind.
struct Bundle {
  std::string key{};
  std::int64_t count = 0;
  text::TextMap tags{};
  std::vector<Item> items{};
  bool operator==(const Bundle&) const = default;
};

struct AssignmentBody {
  std::string ruleKey{};
  std::string groupId{};
  bool operator==(const AssignmentBody&) const = default;
};

// Two keys that differ only in case.
struct Twins {
  std::string lower{};  // "value"
  std::string upper{};  // "Value"
  bool operator==(const Twins&) const = default;
};

// No fields: every member is skipped.
struct Nothing {};

inline void describe(Fields& f, Item& r) {
  f.text("id", r.id);
  f.integer("port", r.port);
}

inline void describe(Fields& f, Bundle& r) {
  f.text("key", r.key);
  f.integer("count", r.count);
  f.textMap("tags", r.tags);
  f.list("items", r.items);
}

inline void describe(Fields& f, AssignmentBody& r) {
  f.text("ruleKey", r.ruleKey);
  f.text("groupId", r.groupId);
}

inline void describe(Fields& f, Twins& r) {
  f.text("value", r.lower);
  f.text("Value", r.upper);
}

inline void describe(Fields&, Nothing&) {}

inline void PrintTo(const Item& r, std::ostream* os) { *os << "{id=" << r.id << " port=" << r.port << "}"; }

inline void PrintTo(const Bundle& r, std::ostream* os) {
  *os << "{key=" << r.key << " count=" << r.count << " tags={";
  for (const auto& [k, v] : r.tags) *os << k << ":" << v << ",";
  *os << "} items=[";
  for (const auto& item : r.items) PrintTo(item, os);
  *os << "]}";
}

}  // namespace tavlo::json::testing
