#pragma once
// The store: the one SQLite connection behind the service and the operations on its data.
// A Store is used from one thread at a time; the service gives it a thread of its own.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/errors.hpp"

namespace tavlo::store {

struct Group {
  std::string id;
  std::string name;
  std::string code;
  std::int64_t startPort = 0;
  std::string accent;
  bool operator==(const Group&) const = default;
};

// What a client sends for a group: the same members, not yet normalised.
using GroupInput = Group;

// Text-to-text maps, kept sorted by key in byte order.
using TextMap = std::map<std::string, std::string, std::less<>>;

struct Tavlo {
  std::vector<Group> groups;
  TextMap assignments;
  TextMap notes;
  TextMap schemes;
  bool operator==(const Tavlo&) const = default;
};

class Store {
 public:
  // Opens (creating when missing) the database at `path`; the folder must exist.
  static Result<Store> Open(const std::string& path);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  std::error_code Close();

  Result<store::Tavlo> Tavlo();
  Result<Group> CreateGroup(const GroupInput& input);
  Result<void> DeleteGroup(std::string_view id);
  Result<void> SetAssignment(std::string_view ruleKey, std::string_view groupId);
  Result<void> ClearAssignment(std::string_view ruleKey);
  Result<void> SetScheme(std::string_view ruleKey, std::string_view scheme);
  Result<void> SetNote(std::string_view key, std::string_view text);
  Result<void> Import(const std::vector<GroupInput>& groups, const TextMap& assignments,
                      const TextMap& notes);

 private:
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::store
