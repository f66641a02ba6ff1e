#include "http/router.hpp"

#include <algorithm>

#include "http/path.hpp"

namespace tavlo::http {

namespace {

void answerNotFound(Response& res) {
  res.status = 404;
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

void answerMethodNotAllowed(Response& res, std::vector<std::string> methods) {
  std::ranges::sort(methods);
  auto repeated = std::ranges::unique(methods);
  methods.erase(repeated.begin(), repeated.end());
  std::string allow;
  for (const auto& method : methods) {
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  res.status = 405;
  res.set("Allow", std::move(allow));
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body = "Method Not Allowed\n";
}

}  // namespace

std::string_view PathParams::get(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    if (key == name) return value;
  }
  return {};
}

void Router::add(std::string_view method, std::string_view pattern, RouteHandler handler) {
  Route route{std::string(method), {}, std::move(handler)};
  // The pattern is split like a request path, but without decoding its segments.
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  for (;;) {
    auto end = pattern.find('/');
    std::string_view segment = pattern.substr(0, end);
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

bool Router::matches(const Route& route, const std::vector<std::string>& segments, PathParams& params) {
  if (route.pattern.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& expected = route.pattern[i];
    if (expected.parameter ? segments[i].empty() : segments[i] != expected.text) return false;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (route.pattern[i].parameter) params.add(route.pattern[i].text, segments[i]);
  }
  return true;
}

boost::asio::awaitable<void> Router::serve(const Request& req, Response& res) const {
  std::string_view target = req.target;
  auto question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (std::string clean = cleanPath(path); clean != path) {
    if (!query.empty()) clean.append("?").append(query);
    res.status = 307;
    res.set("Location", std::move(clean));
    co_return;
  }

  const std::vector<std::string> segments = decodedSegments(path);
  // A route of the request's own method wins over a GET route answering HEAD.
  const Route* exact = nullptr;
  const Route* getForHead = nullptr;
  PathParams exactParams, getParams;
  std::vector<std::string> methods;  // every method the path answers, for Allow
  for (const Route& route : routes_) {
    PathParams params;
    if (!matches(route, segments, params)) continue;
    methods.push_back(route.method);
    if (route.method == "GET") methods.emplace_back("HEAD");
    if (exact == nullptr && route.method == req.method) {
      exact = &route;
      exactParams = std::move(params);
    } else if (getForHead == nullptr && req.method == "HEAD" && route.method == "GET") {
      getForHead = &route;
      getParams = std::move(params);
    }
  }

  const Route* chosen = exact != nullptr ? exact : getForHead;
  const PathParams& chosenParams = exact != nullptr ? exactParams : getParams;
  if (chosen != nullptr) {
    co_await chosen->handler(req, res, chosenParams);
  } else if (methods.empty()) {
    answerNotFound(res);
  } else {
    answerMethodNotAllowed(res, std::move(methods));
  }
}

}  // namespace tavlo::http
