#pragma once
// The answers to requests refused before routing (http/site_guard.hpp): fixed messages
// that tell the person what is wrong and what an operator can set.
#include <string_view>

#include "http/message.hpp"
#include "http/site_guard.hpp"

namespace tavlo::handlers {

// A host name the service does not answer to: 421, the request reached a server that
// will not answer for that name.
inline constexpr int kForeignHostStatus = 421;
inline constexpr std::string_view kForeignHostMessage =
    "栖盒不接受这个主机名：请改用栖盒的 IP 地址访问，或把该名称加入 TAVLO_ALLOWED_HOSTS。";
// A write sent by a page of another site.
inline constexpr int kCrossOriginStatus = 403;
inline constexpr std::string_view kCrossOriginMessage =
    "栖盒不接受其他网站发来的修改请求；如需允许该网站，请把它的来源加入 TAVLO_ALLOWED_ORIGINS。";

// Answers a refused request (`verdict` other than pass) with its status and error body.
void answerRefusal(http::Response& res, http::Verdict verdict);

}  // namespace tavlo::handlers
