#pragma once
// The rules every stored group passes through, created here or imported, and how a
// group is written to its table.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/database.hpp"
#include "store/errors.hpp"
#include "store/store.hpp"

namespace tavlo::store {

// Accent colours for groups that bring no valid one of their own.
inline constexpr std::array<std::string_view, 6> kPalette{
    "#087e91", "#527da1", "#90714b", "#7275a1", "#a16070", "#488570",
};

inline constexpr std::size_t kMaxNameRunes = 40;
inline constexpr std::size_t kMaxCodeRunes = 4;
inline constexpr std::int64_t kMinPort = 1;
inline constexpr std::int64_t kMaxPort = 65535;

// "#" and six hex digits in either case, and nothing else.
bool validAccent(std::string_view accent) noexcept;

// Trims and cuts name and code (the code upper-cased, taken from the name when empty),
// checks the start port, replaces an invalid accent by kPalette[paletteIndex % 6], and
// keeps the sent identifier only when `keepID` is set and it is valid (else a new one).
Result<Group> normalizeGroup(const GroupInput& input, bool keepID, std::size_t paletteIndex);

using Nanotime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The creation-time text of a group, which also sets the listing order:
// "YYYY-MM-DDTHH:MM:SS" in UTC, then "." and the nanoseconds without trailing zeros
// unless they are zero, then "Z".
std::string formatCreatedAt(Nanotime t);

// Stores one normalised group inside an open transaction, stamped with the time of the
// insert. Errc::conflict when the identifier or the name is taken; other failures unchanged.
Result<void> insertGroup(Transaction& tx, const Group& group);

}  // namespace tavlo::store
