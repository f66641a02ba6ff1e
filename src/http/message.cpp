/*
 * Stores an answer's headers as one text of finished lines, which lookups scan and replacements
 * edit in place.
 */
#include "http/message.hpp"

#include "net/ascii.hpp"

namespace tavlo::http {
namespace {

struct Line {
  std::size_t begin;  // offset of the name
  std::string_view value;
};

// The header line named `name` (set() keeps at most one per name).
std::optional<Line> findLine(std::string_view lines, std::string_view name) {
  std::size_t from = 0;
  while (from < lines.size()) {
    // Relies on the exact form set() writes: in "Age: 5\r\n" the colon is at 3, `end` is 8 and the
    // value is the one character at 5.
    const std::size_t colon = lines.find(':', from);
    const std::size_t end = lines.find("\r\n", colon) + 2;
    if (net::equalsIgnoringAsciiCase(lines.substr(from, colon - from), name)) {
      return Line{from, lines.substr(colon + 2, end - 2 - (colon + 2))};
    }
    from = end;
  }
  return std::nullopt;
}

}  // namespace

void Request::clear() {
  method.clear();
  target.clear();
  body.clear();
  host.reset();
  origin.reset();
  fetchSite.reset();
}

void Response::set(std::string_view name, std::string_view value) {
  auto first = findLine(headers_, name);
  if (!first) {
    headers_.append(name).append(": ").append(value).append("\r\n");
    return;
  }
  // Matching names have equal length, so writing the new spelling does not move the value from
  // this offset.
  const std::size_t valueAt = first->begin + name.size() + 2;
  headers_.replace(first->begin, name.size(), name);
  headers_.replace(valueAt, first->value.size(), value);
}

// The view points into `headers_`, so it holds only until the next set() or clear().
std::optional<std::string_view> Response::find(std::string_view name) const {
  if (auto line = findLine(headers_, name)) return line->value;
  return std::nullopt;
}

void Response::clear() {
  status = 200;
  body.clear();
  sharedBody.reset();
  headers_.clear();
}

}  // namespace tavlo::http
