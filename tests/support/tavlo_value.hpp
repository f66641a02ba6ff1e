#pragma once
// The whole state as one value, for tests that compare states: the service itself only
// ever streams it (store::SnapshotVisitor).
#include <string>
#include <vector>

#include "store/store.hpp"
#include "text/text_map.hpp"

namespace tavlo::testing {

// The maps are sorted by key in byte order.
struct Tavlo {
  std::vector<store::Group> groups;
  text::TextMap assignments;
  text::TextMap notes;
  text::TextMap schemes;
  bool operator==(const Tavlo&) const = default;
};

// Collects the rows into one value. Rows come in key order (SQLite's binary collation
// is the maps' byte order), so each one goes at the end without a search.
class TavloCollector final : public store::SnapshotVisitor {
 public:
  explicit TavloCollector(Tavlo& out) : out_(out) {}

  void begin(Section section) override {
    switch (section) {
      case Section::groups: map_ = nullptr; return;
      case Section::assignments: map_ = &out_.assignments; return;
      case Section::notes: map_ = &out_.notes; return;
      case Section::schemes: map_ = &out_.schemes; return;
    }
  }
  void group(const store::GroupView& g) override {
    out_.groups.push_back(store::Group{std::string(g.id), std::string(g.name), std::string(g.code), g.startPort,
                                       std::string(g.accent)});
  }
  void entry(std::string_view key, std::string_view value) override { map_->emplace_hint(map_->end(), key, value); }

 private:
  Tavlo& out_;
  text::TextMap* map_ = nullptr;
};

// The committed state, read in one read transaction.
inline store::Result<Tavlo> readTavlo(store::Reader& reader) {
  Tavlo out;
  TavloCollector collector(out);
  if (auto read = reader.ReadSnapshot(collector); !read) return std::unexpected(read.error());
  return out;
}

// The same through a read connection of its own beside `store`.
inline store::Result<Tavlo> readTavlo(const store::Store& store) {
  auto reader = store::Reader::Open(store);
  if (!reader) return std::unexpected(reader.error());
  return readTavlo(*reader);
}

}  // namespace tavlo::testing
