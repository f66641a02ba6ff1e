// The one-time bulk import into an empty store: forgiving per entry, all or nothing as a whole.
#include <set>
#include <string>

#include "store/groups.hpp"
#include "store/keys.hpp"
#include "store/entries.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"
#include "store/database.hpp"
#include "text/utf8.hpp"

namespace tavlo::store {
namespace {

// The submitted groups that pass every rule, in submission order; the first entry wins
// on a shared identifier or normalised name.
Result<std::vector<Group>> acceptGroups(const std::vector<GroupInput>& submitted) {
  std::vector<Group> accepted;
  std::set<std::string, std::less<>> ids;
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < submitted.size(); ++i) {
    if (!validGroupID(submitted[i].id)) continue;
    // The palette index is the position among all submitted entries, skipped ones too.
    auto group = normalizeGroup(submitted[i], true, i);
    if (!group) {
      if (group.error() == Errc::invalid) continue;
      return std::unexpected(group.error());
    }
    if (ids.contains(group->id) || names.contains(group->name)) continue;
    ids.insert(group->id);
    names.insert(group->name);
    accepted.push_back(std::move(*group));
  }
  return accepted;
}

}  // namespace

Result<void> Store::Import(const std::vector<GroupInput>& groups,
                           const text::TextMap& assignments, const text::TextMap& notes) {
  return batched([&]() -> Result<void> {
    auto tx = Transaction::begin(impl_->db);
    if (!tx) return std::unexpected(tx.error());
    Connection& db = tx->connection();

    auto rows = db.count(
        "SELECT (SELECT COUNT(*) FROM groups) + (SELECT COUNT(*) FROM assignments) + "
        "(SELECT COUNT(*) FROM notes) + (SELECT COUNT(*) FROM schemes)");
    if (!rows) return std::unexpected(rows.error());
    if (*rows != 0) return std::unexpected(Errc::notEmpty);

    auto accepted = acceptGroups(groups);
    if (!accepted) return std::unexpected(accepted.error());
    std::set<std::string_view, std::less<>> ids;
    for (const Group& group : *accepted) {
      if (auto inserted = insertGroup(*tx, group); !inserted) {
        return std::unexpected(inserted.error());
      }
      ids.insert(group.id);
    }

    for (const auto& [ruleKey, groupId] : assignments) {
      if (!validToken(ruleKey) || !ids.contains(groupId)) continue;
      if (auto done =
              db.exec("INSERT INTO assignments (rule_key, group_id) VALUES (?, ?)", ruleKey, groupId);
          !done) {
        return done;
      }
    }

    for (const auto& [key, text] : notes) {
      const std::string_view body = text::trimSpace(text);
      if (!validNoteKey(key) || body.empty() || text::runeCount(body) > kMaxNoteRunes) continue;
      if (auto done = db.exec("INSERT INTO notes (note_key, body) VALUES (?, ?)", key, body); !done) {
        return done;
      }
    }

    return tx->commit();
  });
}

}  // namespace tavlo::store
