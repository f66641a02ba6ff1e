#pragma once
// The whole state read into one store::Tavlo, for tests that compare states: the service
// itself only ever streams it (store::SnapshotVisitor).
#include <string>

#include "store/store.hpp"

namespace tavlo::testing {

// Collects the rows into one value. Rows come in key order (SQLite's binary collation
// is the maps' byte order), so each one goes at the end without a search.
class TavloCollector final : public store::SnapshotVisitor {
 public:
  explicit TavloCollector(store::Tavlo& out) : out_(out) {}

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
  store::Tavlo& out_;
  text::TextMap* map_ = nullptr;
};

// The store's whole state, read in one read transaction.
inline store::Result<store::Tavlo> readTavlo(store::Store& s) {
  store::Tavlo out;
  TavloCollector collector(out);
  if (auto read = s.Tavlo(collector); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace tavlo::testing
