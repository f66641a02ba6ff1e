#pragma once
// A whole testing::Tavlo written as the snapshot's JSON, through the service's own
// SnapshotWriter, so that tests can compare a state with what GET /tavlo streams.
#include <utility>

#include "handlers/groups.hpp"
#include "handlers/snapshot.hpp"
#include "json/json_write.hpp"
#include "store/store.hpp"
#include "support/tavlo_value.hpp"

namespace tavlo::testing {

// In the value's own namespace, where writeJSON finds it.
inline void writeValue(json::Writer& w, const Tavlo& tavlo) {
  using Section = store::SnapshotVisitor::Section;
  handlers::SnapshotWriter out(w);
  out.begin(Section::groups);
  for (const store::Group& g : tavlo.groups) out.group({g.id, g.name, g.code, g.startPort, g.accent});
  const std::pair<Section, const text::TextMap*> maps[] = {
      {Section::assignments, &tavlo.assignments}, {Section::notes, &tavlo.notes}, {Section::schemes, &tavlo.schemes}};
  for (const auto& [section, map] : maps) {
    out.begin(section);
    for (const auto& [key, value] : *map) out.entry(key, value);
  }
  out.finish();
}

}  // namespace tavlo::testing
