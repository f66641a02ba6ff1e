#include "http/message.hpp"

#include <algorithm>

#include "http/ascii.hpp"

namespace tavlo::http {

void Response::set(std::string_view name, std::string value) {
  auto same = [name](const auto& header) { return equalsIgnoringAsciiCase(header.first, name); };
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
    if (equalsIgnoringAsciiCase(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace tavlo::http
