/*
 * Turns JSON answers into plain structs and judges single groups. The describe overloads tie JSON
 * names to struct members for the json reader, and the parse functions drop a partly filled struct
 * when reading fails.
 */
#include "snapshot.hpp"

#include <algorithm>

#include "store/keys.hpp"

namespace tavlo::testing {

namespace {

using store::isHex;
// Takes A to F out of what isHex accepts: identifiers are held to lower case, accents are not.
bool isLowerHex(char c) { return isHex(c) && !(c >= 'A' && c <= 'F'); }

}  // namespace

void describe(json::Fields& f, StoredGroup& g) {
  f.text("id", g.id);
  f.text("name", g.name);
  f.text("code", g.code);
  f.integer("startPort", g.startPort);
  f.text("accent", g.accent);
}

void describe(json::Fields& f, Snapshot& s) {
  f.list("groups", s.groups);
  f.textMap("assignments", s.assignments);
  f.textMap("notes", s.notes);
  f.textMap("schemes", s.schemes);
}

// The pointer leads into groups, so it is valid only while this snapshot lives and its groups stay
// unchanged.
const StoredGroup* Snapshot::findGroup(std::string_view id) const {
  auto found = std::ranges::find(groups, id, &StoredGroup::id);
  return found == groups.end() ? nullptr : &*found;
}

std::optional<Snapshot> parseSnapshot(std::string_view body) {
  Snapshot snapshot;
  if (!json::readJSON(body, snapshot)) return std::nullopt;
  return snapshot;
}

std::optional<StoredGroup> parseGroup(std::string_view body) {
  StoredGroup group;
  if (!json::readJSON(body, group)) return std::nullopt;
  return group;
}

// Returns at the first defect, so later ones stay unreported.
std::string groupDefect(const StoredGroup& group) {
  const std::string_view id = group.id;
  // "g-" and 32 digits make 34 characters.
  if (id.size() != 34 || !id.starts_with("g-") || !std::ranges::all_of(id.substr(2), isLowerHex)) {
    return "identifier " + group.id;
  }
  if (group.name.empty()) return "empty name";
  if (group.code.empty()) return "empty code";
  if (group.startPort < 1 || group.startPort > 65535) return "start port " + std::to_string(group.startPort);
  const std::string_view accent = group.accent;
  // The size test comes first, so accent[0] is never read from an empty string.
  if (accent.size() != 7 || accent[0] != '#' || !std::ranges::all_of(accent.substr(1), isHex)) {
    return "accent " + group.accent;
  }
  return "";
}

}  // namespace tavlo::testing
