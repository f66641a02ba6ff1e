#include "http/message.hpp"

#include <algorithm>

namespace tavlo::http {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

void Response::set(std::string_view name, std::string value) {
  auto same = [name](const auto& header) { return sameName(header.first, name); };
  auto first = std::ranges::find_if(headers, same);
  if (first == headers.end()) {
    headers.emplace_back(std::string(name), std::move(value));
    return;
  }
  // Keep the first one's place so answers list their headers in a stable order.
  *first = {std::string(name), std::move(value)};
  headers.erase(std::remove_if(std::next(first), headers.end(), same), headers.end());
}

const std::string* Response::find(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace tavlo::http
