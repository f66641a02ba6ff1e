#pragma once
// How endpoints answer: JSON bodies with their headers, the answer shapes of the API,
// and writeStoreError, the one mapping from store errors to statuses and messages.
#include <string>
#include <string_view>
#include <system_error>

#include "http/message.hpp"
#include "json/json_write.hpp"
#include "store/store.hpp"

namespace tavlo::handlers {

struct ErrorBody {
  std::string_view error;
};

struct StatusBody {
  std::string_view status;
};

void writeValue(json::Writer& w, const ErrorBody& body);   // {"error":"..."}
void writeValue(json::Writer& w, const StatusBody& body);  // {"status":"..."}
void writeValue(json::Writer& w, const store::Group& group);
void writeValue(json::Writer& w, const store::Tavlo& tavlo);

// Sets the status and the headers of a JSON answer and empties the body, keeping its storage.
void beginJSON(http::Response& res, int status);

// Answers with `status` and `value` as a compact JSON body followed by a newline.
template <class T>
void writeJSON(http::Response& res, int status, const T& value) {
  beginJSON(res, status);
  json::Writer writer(res.body);
  writeValue(writer, value);
  res.body.push_back('\n');
}

// Answers `error` by its class: invalid 400 with the endpoint's `invalidMessage`,
// conflict 409, not found 404, not empty 409, anything else 500. The error's own text
// never reaches the client.
void writeStoreError(http::Response& res, std::error_code error, std::string_view invalidMessage);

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

}  // namespace tavlo::handlers
