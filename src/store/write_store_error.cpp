/*
 * Starts from a 500 answer, lets a matching error class replace both status and message, then
 * writes the pair once as a JSON error body.
 */
#include "store/write_store_error.hpp"

#include "json/json_write.hpp"
#include "store/errors.hpp"

namespace tavlo::store {

void writeStoreError(http::Response& res, std::error_code error, std::string_view invalidMessage) {
  int status = 500;
  std::string_view message = "保存分组数据失败";
  if (error == Errc::invalid) {
    status = 400;
    message = invalidMessage;
  } else if (error == Errc::conflict) {
    status = 409;
    message = "已有同名分组，请使用其他名称。";
  } else if (error == Errc::notFound) {
    status = 404;
    message = "分组不存在";
  } else if (error == Errc::notEmpty) {
    // Shares 409 with a name conflict, so only the message tells the two apart.
    status = 409;
    message = "栖盒上已经有分组数据";
  }
  json::writeJSON(res, status, json::ErrorBody{message});
}

}  // namespace tavlo::store
