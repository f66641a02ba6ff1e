#pragma once
// The store: the SQLite file behind the service and the operations on its data. A Store
// is its one writer, the only connection that changes data; Readers read the state on
// connections of their own, and a Checkpointer copies the write-ahead log into the file.
// In write-ahead mode none of them waits for another's sync. Each object is used from
// one thread at a time; the service gives each a thread of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
  // Syncs the folder that holds the database file, so that the names of the file and of
  // its journals are on the disk: once Open has made them, before any write is answered
  // (see Connection::syncFolder). Left to the caller, who may do other work first.
  Result<void> SyncFolder();

  Store(Store&&) noexcept;
  ~Store();

  std::error_code Close();

  // Group commit: the writes made between BeginBatch and CommitBatch share one transaction,
  // and so one sync to disk. Each write joins it as a savepoint of its own, so a write
  // that fails undoes only itself. A write made with no batch open runs in a batch of its
  // own: every write reaches the disk through CommitBatch. A read made meanwhile would
  // see changes not yet on disk: commit first.
  //
  // Refused while a transaction is open on the writer (a batch, or one a failure left
  // behind): a write made there would be committed by nobody.
  Result<void> BeginBatch();
  // Fails once SQLite has rolled the batch back by itself (it may after a full disk or an
  // I/O error), or when no batch is open: then none of its writes were kept.
  Result<void> BatchKept() const;
  // Commits the batch's writes; on failure none of them were kept. The batch is over either
  // way: what a failed commit left open is rolled back. A commit the disk failed is fenced
  // off, so that what was refused stays refused after a restart.
  Result<void> CommitBatch();

  Result<Group> CreateGroup(const GroupInput& input);
  Result<void> DeleteGroup(std::string_view id);
  Result<void> SetAssignment(std::string_view ruleKey, std::string_view groupId);
  Result<void> ClearAssignment(std::string_view ruleKey);
  Result<void> SetScheme(std::string_view ruleKey, std::string_view scheme);
  Result<void> SetNote(std::string_view key, std::string_view text);
  Result<void> Import(const std::vector<GroupInput>& groups, const text::TextMap& assignments,
                      const text::TextMap& notes);

  // Nothing checkpoints the write-ahead log after commits but this and a Checkpointer
  // (SQLite's own checkpoints after commits are off). Once the log has grown past
  // kWalBoundPages (a write storm that never leaves the Checkpointer a quiet moment),
  // checkpoints it whole, waiting for reads of older states, so that the next commit
  // writes it from its start: this waits for the checkpoint's syncs. Does nothing below
  // the bound. Fails busy while a Checkpointer is at work or a read outlasts the wait:
  // the log keeps every commit, and the call after the next commit tries again.
  Result<void> BoundWal();

 private:
  friend class SideConnection;
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  // Runs `write` in the open batch, or else in a batch of its own.
  template <class Write>
  std::invoke_result_t<Write&> batched(Write write);
  std::unique_ptr<Impl> impl_;
};

// The longest the write-ahead log grows, in pages, before the writer checkpoints it
// itself. Its file stays about this large once it has grown so far (written over from
// its start, not truncated), and is cut back to it after a larger transaction.
inline constexpr int kWalBoundPages = 1000;

class Connection;

// What a Reader and a Checkpointer share: a connection of their own to the file a Store
// opened (none beside a closed Store), set up for what it does.
class SideConnection {
 public:
  SideConnection(SideConnection&&) noexcept;
  ~SideConnection();

 protected:
  enum class Role { reader, checkpointer };
  static Result<SideConnection> open(const Store& store, Role role);
  explicit SideConnection(std::unique_ptr<Connection> db);

  std::unique_ptr<Connection> db_;
};

// A read-only connection to the store's file. Each read is one read transaction: it sees
// every commit made before it began (so every answered write) and nothing of a batch
// still open, never waits for the writer or its syncs, and holds the writer back from
// nothing.
class Reader : public SideConnection {
 public:
  static Result<Reader> Open(const Store& store);

  // Reads the whole state in one read transaction and hands it to `visitor`. On a
  // failure the visitor may have seen part of it.
  Result<void> ReadSnapshot(SnapshotVisitor& visitor);

 private:
  explicit Reader(SideConnection side) : SideConnection(std::move(side)) {}
};

// A connection of its own for checkpoints: copies the commits in the write-ahead log into
// the database file without taking the writer's lock, so writes and reads go on
// meanwhile, and once everything is copied the next commit writes the log from its start.
class Checkpointer : public SideConnection {
 public:
  static Result<Checkpointer> Open(const Store& store);

  // Copies what no read in progress still needs, and syncs; waits for nobody. Fails busy
  // when a read still needs part of the log, or another checkpoint is at work: then the
  // next commit cannot start the log over, and a later try copies the rest.
  Result<void> Checkpoint();

 private:
  explicit Checkpointer(SideConnection side) : SideConnection(std::move(side)) {}
};

}  // namespace tavlo::store
