#pragma once
// The three keyed maps beside the groups: assignments, schemes and notes.
#include <cstddef>

namespace tavlo::store {

// The longest note, in characters, after trimming.
inline constexpr std::size_t kMaxNoteRunes = 200;

}  // namespace tavlo::store
