// The one read: every group, assignment, note and scheme.
#include "store/database.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {
namespace {

using Section = SnapshotVisitor::Section;

Result<void> readMap(Connection& db, std::string_view sql, Section section, SnapshotVisitor& visitor) {
  visitor.begin(section);
  return db.eachRow(sql, [&](const Statement& row) { visitor.entry(row.text(0), row.text(1)); });
}

// Collects the rows into one value. Rows come in key order (SQLite's binary collation
// is the maps' byte order), so each one goes at the end without a search.
class Collector final : public SnapshotVisitor {
 public:
  explicit Collector(store::Tavlo& out) : out_(out) {}

  void begin(Section section) override {
    switch (section) {
      case Section::groups: map_ = nullptr; return;
      case Section::assignments: map_ = &out_.assignments; return;
      case Section::notes: map_ = &out_.notes; return;
      case Section::schemes: map_ = &out_.schemes; return;
    }
  }
  void group(const GroupView& g) override {
    out_.groups.push_back(Group{std::string(g.id), std::string(g.name), std::string(g.code),
                                g.startPort, std::string(g.accent)});
  }
  void entry(std::string_view key, std::string_view value) override {
    map_->emplace_hint(map_->end(), key, value);
  }

 private:
  store::Tavlo& out_;
  text::TextMap* map_ = nullptr;
};

}  // namespace

Result<void> Store::Tavlo(SnapshotVisitor& visitor) {
  Connection& db = impl_->db;
  // One read transaction, so that the four reads see the same state.
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());

  visitor.begin(Section::groups);
  auto groups = db.eachRow(
      "SELECT id, name, code, start_port, accent FROM groups ORDER BY created_at, id",
      [&](const Statement& row) {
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
  return tx->commit();
}

Result<store::Tavlo> Store::Tavlo() {
  store::Tavlo out;
  Collector collector(out);
  if (auto read = Tavlo(collector); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace tavlo::store
