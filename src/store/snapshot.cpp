// The one read: every group, assignment, note and scheme.
#include "store/store.hpp"
#include "store/store_impl.hpp"
#include "store/transaction.hpp"

namespace tavlo::store {
namespace {

// Runs `sql` and hands each row to `take`; stops at the first failure.
template <class Take>
Result<void> eachRow(Connection& db, std::string_view sql, Take take) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    take(*stmt);
  }
}

// Rows come in key order (SQLite's binary collation is the maps' byte order), so each
// one goes at the end without a search.
Result<void> readMap(Connection& db, std::string_view sql, TextMap& into) {
  return eachRow(db, sql,
                 [&](const Statement& row) { into.emplace_hint(into.end(), row.text(0), row.text(1)); });
}

}  // namespace

Result<store::Tavlo> Store::Tavlo() {
  Connection& db = impl_->db;
  // One read transaction, so that the four reads see the same state.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());

  store::Tavlo out;
  auto groups =
      eachRow(db, "SELECT id, name, code, start_port, accent FROM groups ORDER BY created_at, id",
              [&](const Statement& row) {
                out.groups.push_back(
                    Group{row.text(0), row.text(1), row.text(2), row.integer(3), row.text(4)});
              });
  if (!groups) return std::unexpected(groups.error());
  if (auto read = readMap(db, "SELECT rule_key, group_id FROM assignments ORDER BY rule_key",
                          out.assignments);
      !read) {
    return std::unexpected(read.error());
  }
  if (auto read = readMap(db, "SELECT note_key, body FROM notes ORDER BY note_key", out.notes);
      !read) {
    return std::unexpected(read.error());
  }
  if (auto read =
          readMap(db, "SELECT rule_key, scheme FROM schemes ORDER BY rule_key", out.schemes);
      !read) {
    return std::unexpected(read.error());
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace tavlo::store
