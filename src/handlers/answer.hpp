#pragma once
// What every endpoint does the same way: read the body or answer 400 with the
// endpoint's parse message, and answer a store result.
#include <string_view>

#include "http/message.hpp"
#include "json/json_read.hpp"
#include "json/json_write.hpp"
#include "store/errors.hpp"
#include "store/write_store_error.hpp"

namespace tavlo::handlers {

template <class Record>
bool readBody(const http::Request& req, http::Response& res, Record& record,
              std::string_view parseMessage) {
  if (json::readJSON(req.body, record)) return true;
  json::writeJSON(res, 400, json::ErrorBody{parseMessage});
  return false;
}

// 204 without a body on success.
inline void answerDone(http::Response& res, const store::Result<void>& result,
                       std::string_view invalidMessage) {
  if (result) {
    res.status = 204;
  } else {
    store::writeStoreError(res, result.error(), invalidMessage);
  }
}

}  // namespace tavlo::handlers
