/*
 * Computes from the oracle's parsed value what a record should hold after a read. Flat records go
 * through modelRecord, which fills a list of field descriptions in place; the import goes through
 * modelImport, which hands each known member to a list or map filler. Both choose the target field
 * with the same name matching, and a failure anywhere inside is passed up as a failure of the
 * whole read.
 */
#include "json_model.hpp"

#include <array>
#include <iterator>

#include "text/utf8.hpp"

namespace tavlo::fuzz {
namespace {

using Kind = OracleValue::Kind;

// The item a member name selects: the one whose key equals it, else the first one
// equal to it ignoring case; nullptr for none.
template <class Items, class Key>
auto select(Items& items, std::string_view name, Key key) -> decltype(&*std::begin(items)) {
  // Two passes are needed: in a single one, an earlier key differing only in case would win over a
  // later exact match.
  for (auto& item : items) {
    if (key(item) == name) return &item;
  }
  for (auto& item : items) {
    if (text::equalFold(key(item), name)) return &item;
  }
  return nullptr;
}

bool applyMembers(std::vector<ModelField>& fields, const std::vector<OracleMember>& members) {
  for (const OracleMember& m : members) {
    ModelField* field = select(fields, text::repairUtf8(m.name), [](const ModelField& f) { return f.key; });
    // This comes before the type checks, so an unknown name is skipped whatever its value is.
    if (!field || m.value.kind == Kind::null) continue;
    if (!field->integer && m.value.kind == Kind::string) {
      field->text = text::repairUtf8(m.value.text);
    } else if (field->integer && m.value.kind == Kind::integer) {
      field->number = m.value.integer;
    } else {
      // Reached for example by 1.5 in a number field, which the oracle marks otherNumber. Members
      // applied earlier stay in the fields.
      return false;
    }
  }
  return true;
}

bool fillMap(text::TextMap& map, const OracleValue& value) {
  if (value.kind == Kind::null) {
    map.clear();
    return true;
  }
  if (value.kind != Kind::object) return false;
  map.clear();
  for (const OracleMember& m : value.members) {
    if (m.value.kind == Kind::string) {
      map[text::repairUtf8(m.name)] = text::repairUtf8(m.value.text);
    } else if (m.value.kind == Kind::null) {
      // A null still creates the entry, and replaces the text an earlier member of the same name
      // stored.
      map[text::repairUtf8(m.name)] = "";
    } else {
      return false;
    }
  }
  return true;
}

// In an import, a group's values lie inside three containers (top object, list, group object),
// which is exactly the depth kOracleKeptDepth preserves.
bool fillGroups(std::vector<store::Group>& groups, const OracleValue& value) {
  if (value.kind == Kind::null) {
    groups.clear();
    return true;
  }
  if (value.kind != Kind::array) return false;
  groups.clear();
  for (const OracleValue& element : value.elements) {
    // Fresh fields for each element keep one group's values out of the next; a null element
    // appends them untouched.
    std::vector<ModelField> fields = groupFields();
    if (element.kind == Kind::object) {
      if (!applyMembers(fields, element.members)) return false;
    } else if (element.kind != Kind::null) {
      return false;
    }
    groups.push_back(groupFrom(fields));
  }
  return true;
}

}  // namespace

bool modelRecord(std::vector<ModelField>& fields, const OracleValue& top) {
  if (top.kind == Kind::null) return true;
  return top.kind == Kind::object && applyMembers(fields, top.members);
}

const ModelField* fieldNamed(const std::vector<ModelField>& fields, std::string_view key) {
  for (const ModelField& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::vector<ModelField> groupFields() { return {{"id"}, {"name"}, {"code"}, {"startPort", true}, {"accent"}}; }

// Reads by position, so the order must match groupFields, and fewer than five fields would be read
// out of bounds.
store::Group groupFrom(const std::vector<ModelField>& fields) {
  return {fields[0].text, fields[1].text, fields[2].text, fields[3].number, fields[4].text};
}

std::optional<testing::Tavlo> modelImport(const OracleValue& top) {
  testing::Tavlo record;
  if (top.kind == Kind::null) return record;
  if (top.kind != Kind::object) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kKeys{"groups", "assignments", "notes", "schemes"};
  // Parallel to kKeys. Slot 0 is null because groups are a list, and it is never dereferenced:
  // field 0 goes to fillGroups.
  const std::array<text::TextMap*, 4> maps{nullptr, &record.assignments, &record.notes, &record.schemes};
  for (const OracleMember& m : top.members) {
    const std::string_view* key = select(kKeys, text::repairUtf8(m.name), [](std::string_view k) { return k; });
    if (!key) continue;
    // The selected pointer points into kKeys itself, so the difference is its index: "Notes"
    // selects the third key, giving 2 and record.notes.
    const std::size_t field = static_cast<std::size_t>(key - kKeys.data());
    const bool filled = field == 0 ? fillGroups(record.groups, m.value) : fillMap(*maps[field], m.value);
    if (!filled) return std::nullopt;
  }
  return record;
}

}  // namespace tavlo::fuzz
