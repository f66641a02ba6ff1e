#pragma once
// The store: the SQLite file behind the service and the operations on its data. A Store
// is its one writer, the only connection that changes data or checkpoints the
// write-ahead log; Readers read the state on read-only connections of their own. In
// write-ahead mode none of them waits for another's sync. Each object is used from one
// thread at a time; the service gives each a thread of its own.
//
// Only one connection ever writes or checkpoints the file: SQLite releases before 3.51.3
// (3.44.6 and 3.50.7 carry the fix too) can corrupt a database in write-ahead mode when
// a checkpoint on one connection overlaps a write or checkpoint on another, and a single
// writing connection cannot meet that race whichever SQLite it links.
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
  Store& operator=(Store&&) noexcept;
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

  // Nothing checkpoints the write-ahead log but this (SQLite's own checkpoints after
  // commits are off). Copies into the database file the commits no read in progress
  // still needs, and syncs; waits for no reader, so it takes only its own syncs. True
  // once the whole log is copied: then the next commit writes the log from its start,
  // unless a read begun before this call still goes on, and then a later one does.
  // False when a read still needs part of the log, which is no failure: a later call
  // copies the rest. Fails when the disk does (an I/O error, a full disk); the log
  // keeps every commit either way. Call it between batches.
  Result<bool> Checkpoint();
  // Whether the log had grown past kWalBoundPages at the last commit: it did not start
  // over since it was last copied whole, and wants a checkpoint after each commit until
  // it does.
  bool WalPastBound() const;

 private:
  friend class Reader;
  struct Impl;
  explicit Store(std::unique_ptr<Impl> impl);
  // Runs `write` in the open batch, or else in a batch of its own.
  template <class Write>
  std::invoke_result_t<Write&> batched(Write write);
  std::unique_ptr<Impl> impl_;
};

// The length of the write-ahead log, in pages, past which the writer checkpoints it after
// every commit, not only when the writes pause. Its file stays about this large once it
// has grown so far (written over from its start, not truncated), and is cut back to it
// when the log starts over after growing longer.
inline constexpr int kWalBoundPages = 1000;

class Connection;

// A read-only connection to the store's file. Each read is one read transaction: it sees
// every commit made before it began (so every answered write) and nothing of a batch
// still open, never waits for the writer or its syncs, and holds the writer back from
// nothing. It never writes or checkpoints the file.
class Reader {
 public:
  // Fails beside a closed Store.
  static Result<Reader> Open(const Store& store);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Reads the whole state in one read transaction and hands it to `visitor`. On a
  // failure the visitor may have seen part of it.
  Result<void> ReadSnapshot(SnapshotVisitor& visitor);

 private:
  explicit Reader(std::unique_ptr<Connection> db);

  std::unique_ptr<Connection> db_;
};

}  // namespace tavlo::store
