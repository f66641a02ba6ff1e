#pragma once
// How endpoints answer: JSON bodies with their headers, the error and status shapes,
// and writeStoreError, the one mapping from store errors to statuses and messages.
#include <string_view>
#include <system_error>

#include "http/message.hpp"
#include "json/json_read.hpp"
#include "json/json_write.hpp"
#include "store/errors.hpp"

namespace tavlo::handlers {

struct ErrorBody {
  std::string_view error;
};

struct StatusBody {
  std::string_view status;
};

void writeValue(json::Writer& w, const ErrorBody& body);   // {"error":"..."}
void writeValue(json::Writer& w, const StatusBody& body);  // {"status":"..."}

// Sets the status and the headers of a JSON answer and empties the body (its own storage
// kept, shared bytes let go).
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

// 204 without a body on success, else writeStoreError.
void answerDone(http::Response& res, const store::Result<void>& result, std::string_view invalidMessage);

// Reads the request's body into `record`, or answers 400 with the endpoint's
// `unreadableMessage` and returns false.
template <class Record>
bool parseBody(const http::Request& req, http::Response& res, Record& record, std::string_view unreadableMessage) {
  if (json::readJSON(req.body, record)) return true;
  writeJSON(res, 400, ErrorBody{unreadableMessage});
  return false;
}

}  // namespace tavlo::handlers
