#pragma once
// The one place where a failed store operation becomes an HTTP answer.
#include <string_view>
#include <system_error>

#include "http/message.hpp"

namespace tavlo::store {

// Answers `error` by its class: invalid 400 with the endpoint's `invalidMessage`,
// conflict 409, not found 404, not empty 409, anything else 500. The error's own text
// never reaches the client.
void writeStoreError(http::Response& res, std::error_code error, std::string_view invalidMessage);

}  // namespace tavlo::store
