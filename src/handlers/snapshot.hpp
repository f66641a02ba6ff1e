#pragma once
// The whole state (GET /tavlo), written as JSON straight from the store's rows. The
// answer's bytes are kept until the next commit (store_threads/kept_read.hpp): a poll
// between commits only sends them again.
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "json/json_write.hpp"
#include "store/store.hpp"

namespace tavlo::handlers {

// Writes the snapshot's JSON as the store reads it, row by row, into one writer.
// The sections must come in the store's order; finish() closes the value.
class SnapshotWriter final : public store::SnapshotVisitor {
 public:
  explicit SnapshotWriter(json::Writer& w) : w_(w) {}

  void begin(Section section) override;
  void group(const store::GroupView& group) override;
  void entry(std::string_view key, std::string_view value) override;
  void finish();

 private:
  json::Writer& w_;
  bool inGroups_ = false;
  bool inMap_ = false;
};

// The answer's body, the state's JSON and a newline, into `out`: the rows are written
// where they lie in SQLite's buffers, on a reader's thread.
store::Result<void> writeSnapshot(store::Reader& r, std::string& out);

// Answers with the body `read` gave, shared with every other answer of the same state
// and sent as it is, or with the read's failure.
void answerSnapshot(http::Response& res, const store::Result<std::shared_ptr<const std::string>>& read);

}  // namespace tavlo::handlers
