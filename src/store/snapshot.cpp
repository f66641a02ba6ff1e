// The one read: every group, assignment, note and scheme.
#include "store/database.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {
namespace {

using Section = SnapshotVisitor::Section;

// Each query must select the key first and the value second. The section is begun before the query
// runs, so an empty table is still announced.
Result<void> readMap(Connection& db, std::string_view sql, Section section, SnapshotVisitor& visitor) {
  visitor.begin(section);
  return db.eachRow(sql, [&](const Statement& row) { visitor.entry(row.text(0), row.text(1)); });
}

}  // namespace

Result<void> Reader::ReadSnapshot(SnapshotVisitor& visitor) {
  Connection& db = *db_;
  // One read transaction, so that the four reads see the same state.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());

  visitor.begin(Section::groups);
  // A plain BEGIN is deferred in SQLite, so this first SELECT fixes the state that the later reads
  // share.
  auto groups = db.eachRow(
      "SELECT id, name, code, start_port, accent FROM groups ORDER BY created_at, id",
      [&](const Statement& row) {
        // The views end with this call, so a visitor that keeps a group must copy it.
        visitor.group(GroupView{row.text(0), row.text(1), row.text(2), row.integer(3), row.text(4)});
      });
  if (!groups) return groups;
  if (auto read = readMap(db, "SELECT rule_key, group_id FROM assignments ORDER BY rule_key",
                          Section::assignments, visitor);
      !read) {
    return read;
  }
  if (auto read = readMap(db, "SELECT note_key, body FROM notes ORDER BY note_key", Section::notes, visitor);
      !read) {
    return read;
  }
  if (auto read = readMap(db, "SELECT rule_key, scheme FROM schemes ORDER BY rule_key", Section::schemes, visitor);
      !read) {
    return read;
  }
  // Nothing was written, so this just ends the read; on the early returns the destructor's
  // rollback does.
  return tx->commit();
}

}  // namespace tavlo::store
