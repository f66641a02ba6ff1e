// Free-text notes on peers and targets.
#include "store/notes.hpp"

#include "store/keys.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"
#include "text/utf8.hpp"

namespace tavlo::store {

Result<void> Store::SetNote(std::string_view key, std::string_view text) {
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
}

}  // namespace tavlo::store
