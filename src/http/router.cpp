/*
 * Splits the target of a request at its "?", sends an unclean path back as a redirect, and
 * otherwise compares the path with the stored routes one segment at a time. Matching and parameter
 * extraction share one segment walker, and it assumes a leading slash, so the clean-path check has
 * to come first. The routes are walked once to choose a handler, and a second time to gather
 * methods for the 405 answer if none was chosen. Parameters are decoded only for the chosen route.
 */
#include "http/router.hpp"

#include <algorithm>

#include "http/path.hpp"

namespace tavlo::http {

namespace {

// Calls `each(segment)` for the raw segments of a clean path, after its leading slash,
// while `each` returns true.
template <class Each>
void eachSegment(std::string_view path, Each each) {
  // A trailing slash counts: "/a/" yields "a" and then an empty segment, and "/" yields a single
  // empty one.
  path.remove_prefix(1);
  for (;;) {
    const auto end = path.find('/');
    if (!each(path.substr(0, end)) || end == std::string_view::npos) return;
    path.remove_prefix(end + 1);
  }
}

void answerNotFound(Response& res) {
  res.status = 404;
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

// Sorting first is required, since unique drops only adjacent repeats: GET, HEAD, HEAD becomes
// "GET, HEAD".
void answerMethodNotAllowed(Response& res, std::vector<std::string_view> methods) {
  std::ranges::sort(methods);
  auto repeated = std::ranges::unique(methods);
  methods.erase(repeated.begin(), repeated.end());
  std::string allow;
  for (std::string_view method : methods) {
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  res.status = 405;
  res.set("Allow", allow);
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body = "Method Not Allowed\n";
}

}  // namespace

void Router::add(std::string_view method, std::string_view pattern, RouteHandler handler) {
  Route route{std::string(method), {}, std::move(handler)};
  // The pattern is split like a request path, but without decoding its segments.
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  for (;;) {
    auto end = pattern.find('/');
    std::string_view segment = pattern.substr(0, end);
    // "{id}" becomes a parameter named "id", while "{}" is too short to hold a name and stays a
    // literal.
    if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
      route.pattern.push_back({std::string(segment.substr(1, segment.size() - 2)), true});
    } else {
      route.pattern.push_back({std::string(segment), false});
    }
    if (end == std::string_view::npos) break;
    pattern.remove_prefix(end + 1);
  }
  routes_.push_back(std::move(route));
}

bool Router::matches(const Route& route, std::string_view path) {
  std::size_t i = 0;
  bool same = true;
  eachSegment(path, [&](std::string_view segment) {
    if (i == route.pattern.size()) return same = false;
    const Segment& expected = route.pattern[i++];
    // Every escape decodes to one byte, so a segment is empty exactly when its raw text is.
    same = expected.parameter ? !segment.empty() : decodedSegmentEquals(segment, expected.text);
    return same;
  });
  // Catches a path that ends early: "/a" against "/a/{id}" leaves i at 1 of 2.
  return same && i == route.pattern.size();
}

// Call only after matches() accepted the same route and path, as the index into the pattern is not
// checked here. Splitting comes before decoding, so an escaped slash stays inside its parameter.
PathParams Router::paramsOf(const Route& route, std::string_view path) {
  PathParams params;
  std::size_t i = 0;
  eachSegment(path, [&](std::string_view segment) {
    const Segment& expected = route.pattern[i++];
    if (expected.parameter) params.add(expected.text, decodeSegment(segment));
    return true;
  });
  return params;
}

Pending Router::serve(const Request& req, Response& res) const {
  std::string_view target = req.target;
  auto question = target.find('?');
  std::string_view path = target.substr(0, question);

  if (!isCleanPath(path)) {
    std::string clean = cleanPath(path);
    // A lone "?" with nothing after it is dropped from the redirect.
    if (question != std::string_view::npos && question + 1 < target.size()) {
      clean.append("?").append(target.substr(question + 1));
    }
    // 307 makes the client repeat the same method and body at the new location.
    res.status = 307;
    res.set("Location", clean);
    return std::nullopt;
  }

  // A route of the request's own method wins over a GET route answering HEAD.
  const Route* exact = nullptr;
  const Route* getForHead = nullptr;
  for (const Route& route : routes_) {
    if (!matches(route, path)) continue;
    if (exact == nullptr && route.method == req.method) {
      exact = &route;
      break;
    }
    // No break here: a HEAD route added later must still be able to win.
    if (getForHead == nullptr && req.method == "HEAD" && route.method == "GET") getForHead = &route;
  }
  const Route* chosen = exact != nullptr ? exact : getForHead;
  if (chosen != nullptr) return chosen->handler(req, res, paramsOf(*chosen, path));

  // Every method the path answers, for Allow.
  std::vector<std::string_view> methods;
  for (const Route& route : routes_) {
    if (!matches(route, path)) continue;
    // The views point into routes_, which stays unchanged during this call.
    methods.push_back(route.method);
    if (route.method == "GET") methods.emplace_back("HEAD");
  }
  if (methods.empty()) {
    answerNotFound(res);
  } else {
    answerMethodNotAllowed(res, std::move(methods));
  }
  return std::nullopt;
}

}  // namespace tavlo::http
