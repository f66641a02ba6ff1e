#pragma once
// The values of a route's "{name}" segments, on their own so that endpoints can read
// them without the router's (and so Asio's) headers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavlo::http {

// The values of a route's "{name}" segments for one request, percent-decoded.
class PathParams {
 public:
  void add(std::string_view name, std::string value) { values_.emplace_back(name, std::move(value)); }
  // The named value, or an empty text when the route has no such segment.
  std::string_view get(std::string_view name) const {
    for (const auto& [key, value] : values_) {
      if (key == name) return value;
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string_view, std::string>> values_;  // names live in the route table
};

}  // namespace tavlo::http
