#pragma once
// Routes requests by method and path to handlers. Paths not in clean form are
// redirected; unmatched requests get 404 or 405 answers of the router's own.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/message.hpp"
#include "http/path_params.hpp"

namespace tavlo::http {

// A route's handler. What it hands back to await must not refer to `params`, which
// last only for the call.
using RouteHandler = std::function<Pending(const Request&, Response&, const PathParams& params)>;

class Router {
 public:
  // `pattern` is a path whose segments are literal texts or "{name}", which matches
  // exactly one non-empty segment. A GET route also answers HEAD. Method names are
  // compared exactly. When several routes of one method match a path, the first added
  // wins.
  void add(std::string_view method, std::string_view pattern, RouteHandler handler);

  // Runs the matching route's handler, or answers 307 (unclean path), 404 or 405.
  Pending serve(const Request& req, Response& res) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool parameter = false;
  };
  struct Route {
    std::string method;
    std::vector<Segment> pattern;
    RouteHandler handler;
  };

  static bool matches(const Route& route, std::string_view path);
  static PathParams paramsOf(const Route& route, std::string_view path);

  std::vector<Route> routes_;
};

}  // namespace tavlo::http
