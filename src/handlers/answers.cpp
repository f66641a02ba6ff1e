/*
 * Fills in responses for the endpoints. JSON answers, errors included, start in beginJSON and get
 * their body from the writeValue overload that fits the value; a plain success only sets status
 * 204.
 */
#include "handlers/answers.hpp"

namespace tavlo::handlers {

void writeValue(json::Writer& w, const ErrorBody& body) {
  w.beginObject();
  w.plainKey("error");
  w.string(body.error);
  w.endObject();
}

void writeValue(json::Writer& w, const StatusBody& body) {
  w.beginObject();
  w.plainKey("status");
  w.string(body.status);
  w.endObject();
}

void beginJSON(http::Response& res, int status) {
  res.status = status;
  res.set("Content-Type", "application/json; charset=utf-8");
  res.set("Cache-Control", "no-store");
  // A snapshot whose read fails comes through here a second time, so rows already written must not
  // precede the error object.
  res.body.clear();
  res.sharedBody.reset();
}

void writeStoreError(http::Response& res, std::error_code error, std::string_view invalidMessage) {
  // Stays 500 unless a class below matches; conflict and notEmpty share 409 and differ only in
  // message.
  int status = 500;
  std::string_view message = "保存分组数据失败";
  if (error == store::Errc::invalid) {
    status = 400;
    message = invalidMessage;
  } else if (error == store::Errc::conflict) {
    status = 409;
    message = "已有同名分组，请使用其他名称。";
  } else if (error == store::Errc::notFound) {
    status = 404;
    message = "分组不存在";
  } else if (error == store::Errc::notEmpty) {
    status = 409;
    message = "栖盒上已经有分组数据";
  }
  writeJSON(res, status, ErrorBody{message});
}

void answerDone(http::Response& res, const store::Result<void>& result, std::string_view invalidMessage) {
  if (result) {
    res.status = 204;
  } else {
    writeStoreError(res, result.error(), invalidMessage);
  }
}

}  // namespace tavlo::handlers
