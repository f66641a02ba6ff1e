// Groups: their rules, their creation time, creating and deleting them.
#include "store/groups.hpp"

#include <cstdio>

#include "store/keys.hpp"
#include "store/store_impl.hpp"
#include "text/utf8.hpp"

namespace tavlo::store {

bool validAccent(std::string_view accent) noexcept {
  // The length test comes first, so front() never sees an empty view.
  if (accent.size() != 7 || accent.front() != '#') return false;
  for (char c : accent.substr(1)) {
    if (!isHex(c)) return false;
  }
  return true;
}

Result<Group> normalizeGroup(const GroupInput& input, bool keepID, std::size_t paletteIndex) {
  Group out;
  out.name = text::trimRunes(input.name, kMaxNameRunes);
  // Tested after trimming, so a name of white space only is refused too.
  if (out.name.empty()) return std::unexpected(Errc::invalid);

  out.code = text::toUpperSimple(text::trimRunes(input.code, kMaxCodeRunes));
  // The fallback reads the trimmed name, not the raw input: "berlin" without a code gives "BE".
  if (out.code.empty()) out.code = text::toUpperSimple(text::trimRunes(out.name, 2));

  if (input.startPort < kMinPort || input.startPort > kMaxPort) {
    return std::unexpected(Errc::invalid);
  }
  out.startPort = input.startPort;

  // An invalid accent is no error: with a paletteIndex of 8, 8 % 6 = 2 picks "#90714b".
  out.accent = validAccent(input.accent) ? input.accent
                                         : std::string(kPalette[paletteIndex % kPalette.size()]);

  // An invalid identifier is replaced without an error, so the caller must read the final one from
  // the returned group.
  if (keepID && validGroupID(input.id)) {
    out.id = input.id;
  } else {
    auto id = newID();
    if (!id) return std::unexpected(id.error());
    out.id = std::move(*id);
  }
  return out;
}

std::string formatCreatedAt(Nanotime t) {
  using namespace std::chrono;
  // Rounding down, unlike a cast toward zero, keeps each part non-negative: one nanosecond before
  // 1970 gives 1969-12-31, 23:59:59 and 999999999 nanoseconds.
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(t - day)};
  const long nanos = static_cast<long>((t - floor<seconds>(t)).count());

  char text[40];
  const int n = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<long long>(time.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // Nine padded digits keep the leading zeros: 5000000 prints as "005000000" and is then cut to
    // "005".
    std::snprintf(text, sizeof text, "%09ld", nanos);
    std::string fraction(text);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

Result<void> insertGroup(Transaction& tx, const Group& group) {
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The time text is a temporary bound without a copy; it lives until this full expression ends,
  // after exec has run the statement.
  auto done = tx.connection().exec(
      "INSERT INTO groups (id, name, code, start_port, accent, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      group.id, group.name, group.code, group.startPort, group.accent, formatCreatedAt(now));
  if (!done && isUniqueViolation(done.error())) return std::unexpected(Errc::conflict);
  return done;
}

Result<Group> Store::CreateGroup(const GroupInput& input) {
  return batched([&]() -> Result<Group> {
    // Inside an already open transaction this is a savepoint. Each early return below drops tx,
    // which rolls back whatever was inserted.
    auto tx = Transaction::begin(impl_->db);
    if (!tx) return std::unexpected(tx.error());

    // The count picks the fallback colour; counted in the same transaction as the insert.
    auto count = tx->connection().count("SELECT COUNT(*) FROM groups");
    if (!count) return std::unexpected(count.error());

    // The identifier a client sends is ignored: created groups always get a new one.
    auto group = normalizeGroup(input, false, static_cast<std::size_t>(*count));
    if (!group) return std::unexpected(group.error());
    if (auto inserted = insertGroup(*tx, *group); !inserted) {
      return std::unexpected(inserted.error());
    }
    // The group is handed out only once the commit has succeeded; after a failed one, the rollback
    // is left to tx.
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return group;
  });
}

Result<void> Store::DeleteGroup(std::string_view id) {
  return batched([&]() -> Result<void> {
    // A malformed identifier names no group.
    if (!validGroupID(id)) return std::unexpected(Errc::notFound);
    Connection& db = impl_->db;
    if (auto done = db.exec("DELETE FROM groups WHERE id = ?", id); !done) return done;
    // Deleting an absent row succeeds in SQL, so only the row count tells; read it before another
    // statement changes it.
    if (db.changes() == 0) return std::unexpected(Errc::notFound);
    return {};
  });
}

}  // namespace tavlo::store
