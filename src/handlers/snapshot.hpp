#pragma once
// The whole state (GET /tavlo), written as JSON straight from the store's rows.
#include <string>
#include <string_view>

#include "handlers/endpoint.hpp"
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

// The rows are written where they lie in SQLite's buffers, on a reader's thread, into
// the answer's body; the connection waits for the answer meanwhile.
struct Snapshot {
  bool take(const http::Request& req, const http::PathParams& params, http::Response& res);
  store::Result<void> operator()(store::Reader& r) const;
  void answer(http::Response& res, const store::Result<void>& read) const;

  std::string* body = nullptr;  // the answer's
};

}  // namespace tavlo::handlers
