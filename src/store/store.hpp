#pragma once
// The store: the SQLite file behind the service and the operations on its data. A Store
// is its one writer, the only connection that changes data; Readers read the state on
// connections of their own, and a Checkpointer copies the write-ahead log into the file.
// In write-ahead mode none of them waits for another's sync. Each object is used from
// one thread at a time; the service gives each a thread of its own.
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

  Result<Group> CreateGroup(const GroupInput& input);
  Result<void> DeleteGroup(std::string_view id);
  Result<void> SetAssignment(std::string_view ruleKey, std::string_view groupId);
  Result<void> ClearAssignment(std::string_view ruleKey);
  Result<void> SetScheme(std::string_view ruleKey, std::string_view scheme);
  Result<void> SetNote(std::string_view key, std::string_view text);
  Result<void> Import(const std::vector<GroupInput>& groups, const text::TextMap& assignments,
                      const text::TextMap& notes);

  // Nothing checkpoints the write-ahead log after commits but this and a Checkpointer.
  // Once the log has grown past kWalBoundPages (a write storm that never leaves the
  // Checkpointer a quiet moment), checkpoints it whole, waiting for reads of older states,
  // so that the next commit writes it from its start: this waits for the checkpoint's
  // syncs. Does nothing below the bound, or while a Checkpointer is at work.
  Result<void> BoundWal();

 private:
  friend class WriteBatch;  // store/write_batch.hpp: group commit on this store's connection
  friend class Reader;
  friend class Checkpointer;
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The longest the write-ahead log grows, in pages, before the writer checkpoints it
// itself. Its file stays about this large once it has grown so far (written over from
// its start, not truncated), and is cut back to it after a larger transaction.
inline constexpr int kWalBoundPages = 1000;

// A read-only connection to the store's file. Each read is one read transaction: it sees
// every commit made before it began (so every answered write) and nothing of a batch
// still open, never waits for the writer or its syncs, and holds the writer back from
// nothing.
class Reader {
 public:
  // Another connection to the file `store` opened (and set up).
  static Result<Reader> Open(const Store& store);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Reads the whole state in one read transaction and hands it to `visitor`. On a
  // failure the visitor may have seen part of it.
  Result<void> ReadSnapshot(SnapshotVisitor& visitor);

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A connection of its own for checkpoints: copies the commits in the write-ahead log into
// the database file without taking the writer's lock, so writes and reads go on
// meanwhile, and once everything is copied the next commit writes the log from its start.
class Checkpointer {
 public:
  static Result<Checkpointer> Open(const Store& store);

  Checkpointer(Checkpointer&&) noexcept;
  Checkpointer& operator=(Checkpointer&&) noexcept;
  ~Checkpointer();

  // Copies what no read in progress still needs, and syncs; waits for nobody.
  Result<void> Checkpoint();

 private:
  struct Impl;
  explicit Checkpointer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlo::store
