#include "handlers/snapshot.hpp"

#include <atomic>
#include <cstddef>

#include "handlers/answers.hpp"
#include "handlers/groups.hpp"

namespace tavlo::handlers {
namespace {

std::string_view sectionKey(store::SnapshotVisitor::Section section) {
  using Section = store::SnapshotVisitor::Section;
  switch (section) {
    case Section::groups: return "groups";
    case Section::assignments: return "assignments";
    case Section::notes: return "notes";
    case Section::schemes: return "schemes";
  }
  return {};
}

// The size of the last snapshot answer: a new answer buffer starts that large, so that
// writing the snapshot does not grow it step by step. The writer wants room for the
// longest escaping of the text it is writing, so a little more goes on top.
std::atomic<std::size_t> lastSnapshotSize{0};
constexpr std::size_t kSnapshotSlack = 8 * 1024;

}  // namespace

void SnapshotWriter::begin(Section section) {
  if (inGroups_) w_.endArray();
  if (inMap_) w_.endObject();
  if (section == Section::groups) w_.beginObject();
  w_.plainKey(sectionKey(section));
  inGroups_ = section == Section::groups;
  inMap_ = !inGroups_;
  if (inGroups_) {
    w_.beginArray();
  } else {
    w_.beginObject();
  }
}

void SnapshotWriter::group(const store::GroupView& g) { writeValue(w_, g); }

void SnapshotWriter::entry(std::string_view key, std::string_view value) {
  w_.key(key);
  w_.string(value);
}

void SnapshotWriter::finish() {
  if (inGroups_) w_.endArray();
  if (inMap_) w_.endObject();
  w_.endObject();
}

store::Result<void> writeSnapshot(store::Reader& r, std::string& out) {
  out.reserve(lastSnapshotSize.load(std::memory_order_relaxed) + kSnapshotSlack);
  json::Writer writer(out);
  SnapshotWriter snapshot(writer);
  auto read = r.ReadSnapshot(snapshot);
  if (!read) return read;
  snapshot.finish();
  out.push_back('\n');
  lastSnapshotSize.store(out.size(), std::memory_order_relaxed);
  return {};
}

void answerSnapshot(http::Response& res, const store::Result<std::shared_ptr<const std::string>>& read) {
  if (!read) return writeStoreError(res, read.error(), "");
  beginJSON(res, 200);
  res.sharedBody = *read;
}

}  // namespace tavlo::handlers
