// The keyed entries: which group each rule belongs to, by which scheme ("http" or
// "https") it is reached, and free-text notes on peers and targets.
#include "store/entries.hpp"

#include "store/keys.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"
#include "text/utf8.hpp"

namespace tavlo::store {

Result<void> Store::SetAssignment(std::string_view ruleKey, std::string_view groupId) {
  return batched([&]() -> Result<void> {
    if (!validToken(ruleKey) || !validGroupID(groupId)) return std::unexpected(Errc::invalid);
    Connection& db = impl_->db;
    auto done = db.exec(
        "INSERT INTO assignments (rule_key, group_id) VALUES (?, ?) "
        "ON CONFLICT(rule_key) DO UPDATE SET group_id = excluded.group_id",
        ruleKey, groupId);
    if (!done) {
      // The foreign key refuses an identifier that names no stored group.
      if (isForeignKey(done.error())) return std::unexpected(Errc::notFound);
      return done;
    }
    if (db.changes() == 0) return std::unexpected(Errc::notFound);
    return {};
  });
}

Result<void> Store::ClearAssignment(std::string_view ruleKey) {
  return batched([&]() -> Result<void> {
    if (!validToken(ruleKey)) return std::unexpected(Errc::invalid);
    return impl_->db.exec("DELETE FROM assignments WHERE rule_key = ?", ruleKey);
  });
}

Result<void> Store::SetScheme(std::string_view ruleKey, std::string_view scheme) {
  return batched([&]() -> Result<void> {
    if (!validToken(ruleKey)) return std::unexpected(Errc::invalid);
    Connection& db = impl_->db;
    if (scheme.empty()) return db.exec("DELETE FROM schemes WHERE rule_key = ?", ruleKey);
    if (scheme != "http" && scheme != "https") return std::unexpected(Errc::invalid);
    return db.exec(
        "INSERT INTO schemes (rule_key, scheme) VALUES (?, ?) "
        "ON CONFLICT(rule_key) DO UPDATE SET scheme = excluded.scheme",
        ruleKey, scheme);
  });
}

Result<void> Store::SetNote(std::string_view key, std::string_view text) {
  return batched([&]() -> Result<void> {
    if (!validNoteKey(key)) return std::unexpected(Errc::invalid);
    const std::string_view body = text::trimSpace(text);
    Connection& db = impl_->db;
    // A note of white space only is a removal.
    if (body.empty()) return db.exec("DELETE FROM notes WHERE note_key = ?", key);
    if (text::runeCount(body) > kMaxNoteRunes) return std::unexpected(Errc::invalid);
    return db.exec(
        "INSERT INTO notes (note_key, body) VALUES (?, ?) "
        "ON CONFLICT(note_key) DO UPDATE SET body = excluded.body",
        key, body);
  });
}

}  // namespace tavlo::store
