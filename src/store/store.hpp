#pragma once
// The store: the one SQLite connection behind the service and the operations on its data.
// A Store is used from one thread at a time; the service gives it a thread of its own.
// Writes may share one commit through a WriteBatch (store/write_batch.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/errors.hpp"
#include "text/text_map.hpp"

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

// The whole state as one value; the maps are sorted by key in byte order. The service
// streams it instead (SnapshotVisitor); tests collect it.
struct Tavlo {
  std::vector<Group> groups;
  text::TextMap assignments;
  text::TextMap notes;
  text::TextMap schemes;
  bool operator==(const Tavlo&) const = default;
};

// A stored group as the snapshot reads it: views of SQLite's own buffers, valid only
// during the call that receives them.
struct GroupView {
  std::string_view id;
  std::string_view name;
  std::string_view code;
  std::int64_t startPort = 0;
  std::string_view accent;
};

// Receives the state as it is read, without copies: the sections in the order of
// Section, each begun once (empty ones too), then its rows. Groups come in creation
// order, map entries sorted by key in byte order.
class SnapshotVisitor {
 public:
  enum class Section { groups, assignments, notes, schemes };

  virtual void begin(Section section) = 0;
  virtual void group(const GroupView& group) = 0;
  // One row of the map section begun last.
  virtual void entry(std::string_view key, std::string_view value) = 0;

 protected:
  ~SnapshotVisitor() = default;
};

class Store {
 public:
  // Opens (creating when missing) the database at `path`; the folder must exist.
  static Result<Store> Open(const std::string& path);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  std::error_code Close();

  // Reads the whole state in one read transaction and hands it to `visitor`. On a
  // failure the visitor may have seen part of it.
  Result<void> Tavlo(SnapshotVisitor& visitor);
  Result<Group> CreateGroup(const GroupInput& input);
  Result<void> DeleteGroup(std::string_view id);
  Result<void> SetAssignment(std::string_view ruleKey, std::string_view groupId);
  Result<void> ClearAssignment(std::string_view ruleKey);
  Result<void> SetScheme(std::string_view ruleKey, std::string_view scheme);
  Result<void> SetNote(std::string_view key, std::string_view text);
  Result<void> Import(const std::vector<GroupInput>& groups, const text::TextMap& assignments,
                      const text::TextMap& notes);

 private:
  friend class WriteBatch;  // store/write_batch.hpp: group commit on this store's connection
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::store
