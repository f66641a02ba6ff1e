/*
 * Drives the router directly, without a server: a test registers routes, passes in a request and
 * inspects the Response. Route handlers either fill the response at once and return nullopt, or
 * return awaited work, which serve() below runs to its end. Requests that no route takes are
 * answered by the router itself with 404, 405 or a redirect.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "http/router.hpp"
#include "run_sync.hpp"

namespace {

using tavlo::http::PathParams;
using tavlo::http::Pending;
using tavlo::http::Request;
using tavlo::http::Response;
using tavlo::http::RouteHandler;
using tavlo::http::Router;
using tavlo::testing::runSync;

// Each route answers with its own name, the method and the "id" it saw, so a case can
// tell which route ran and with what value.
RouteHandler answerAs(std::string name) {
  // Captures the name by value, because the handler is kept by the router after answerAs has
  // returned.
  return [name](const Request& req, Response& res, const PathParams& params) -> Pending {
    res.status = 200;
    res.body = name + " " + req.method + " id=" + std::string(params.get("id"));
    return std::nullopt;
  };
}

// /assignments gets PUT before DELETE, yet the Allow header is expected as "DELETE, PUT", so the
// list does not follow the order of registration.
Router serviceLikeRouter() {
  Router router;
  router.add("GET", "/healthz", answerAs("health"));
  router.add("GET", "/tavlo", answerAs("snapshot"));
  router.add("POST", "/groups", answerAs("create"));
  router.add("DELETE", "/groups/{id}", answerAs("delete"));
  router.add("PUT", "/assignments", answerAs("assign"));
  router.add("DELETE", "/assignments", answerAs("unassign"));
  return router;
}

// Runs pending work before returning, so callers see a complete response. The request and response
// are locals here and stay alive while that work uses them. An exception from the work passes
// through to the caller.
Response serve(const Router& router, std::string method, std::string target) {
  Request req{std::move(method), std::move(target), "", "127.0.0.1:1"};
  Response res;
  if (auto pending = router.serve(req, res)) runSync(std::move(*pending));
  return res;
}

constexpr const char* kNotFound = "404 page not found\n";
constexpr const char* kNotAllowed = "Method Not Allowed\n";

// A null location or allow means that the header must be absent, not that it goes unchecked.
struct RouteCase {
  const char* method;
  const char* target;
  int status;
  std::string body;      // the route's answer, or the router's own text
  const char* location;  // for 307
  const char* allow;     // for 405
};

// GET routes also answer HEAD, and the handler still sees HEAD as the method. Method names are
// case-sensitive, so "get" receives 405. The clean-path check comes before the routes:
// "/x/../healthz" is redirected rather than served, and "/a/./b" is redirected although no route
// matches "/a/b". Only the path counts for this, so the "//.." in the query of "/tavlo?x=%2F//.."
// is left alone.
TEST(Router, AnswersEachRequestByMethodAndPath) {
  const RouteCase cases[] = {
      {"GET", "/healthz", 200, "health GET id=", nullptr, nullptr},
      {"HEAD", "/healthz", 200, "health HEAD id=", nullptr, nullptr},
      {"GET", "/heal%74hz", 200, "health GET id=", nullptr, nullptr},
      {"GET", "/%68ealthz?verbose=1", 200, "health GET id=", nullptr, nullptr},
      {"GET", "/tavlo?x=%2F//..", 200, "snapshot GET id=", nullptr, nullptr},
      {"POST", "/groups", 200, "create POST id=", nullptr, nullptr},
      {"PUT", "/assignments", 200, "assign PUT id=", nullptr, nullptr},
      {"DELETE", "/assignments", 200, "unassign DELETE id=", nullptr, nullptr},
      // {id}: exactly one non-empty segment, percent-decoded; an escaped slash stays inside.
      {"DELETE", "/groups/abc", 200, "delete DELETE id=abc", nullptr, nullptr},
      {"DELETE", "/groups/a%20b", 200, "delete DELETE id=a b", nullptr, nullptr},
      {"DELETE", "/groups/a%2Fb", 200, "delete DELETE id=a/b", nullptr, nullptr},
      {"DELETE", "/groups/%E6%B5%8B", 200, "delete DELETE id=\xE6\xB5\x8B", nullptr, nullptr},
      {"DELETE", "/groups/50%zz", 200, "delete DELETE id=50%zz", nullptr, nullptr},
      {"DELETE", "/groups/", 404, kNotFound, nullptr, nullptr},
      {"DELETE", "/groups/a/b", 404, kNotFound, nullptr, nullptr},
      {"DELETE", "/groups%2Fabc", 404, kNotFound, nullptr, nullptr},
      // Unmatched paths, trailing slashes, letter case, invalid escapes compared as sent.
      {"GET", "/", 404, kNotFound, nullptr, nullptr},
      {"GET", "/tavlo/", 404, kNotFound, nullptr, nullptr},
      {"GET", "/TAVLO", 404, kNotFound, nullptr, nullptr},
      {"GET", "/healthz%zz", 404, kNotFound, nullptr, nullptr},
      {"GET", "/nothing/here", 404, kNotFound, nullptr, nullptr},
      // Paths matched under other methods only.
      {"POST", "/healthz", 405, kNotAllowed, nullptr, "GET, HEAD"},
      {"get", "/healthz", 405, kNotAllowed, nullptr, "GET, HEAD"},
      {"GET", "/assignments", 405, kNotAllowed, nullptr, "DELETE, PUT"},
      {"HEAD", "/assignments", 405, kNotAllowed, nullptr, "DELETE, PUT"},
      {"GET", "/groups", 405, kNotAllowed, nullptr, "POST"},
      {"PUT", "/groups/x", 405, kNotAllowed, nullptr, "DELETE"},
      {"DELETE", "/tavlo", 405, kNotAllowed, nullptr, "GET, HEAD"},
      // Unclean paths are redirected with the query, whether or not a route waits there.
      {"GET", "//tavlo", 307, "", "/tavlo", nullptr},
      {"POST", "//tavlo?a=1&b=%2F", 307, "", "/tavlo?a=1&b=%2F", nullptr},
      {"GET", "//tavlo?", 307, "", "/tavlo", nullptr},  // an empty query is dropped
      {"GET", "/a/./b", 307, "", "/a/b", nullptr},
      {"GET", "/x/../healthz", 307, "", "/healthz", nullptr},
      {"GET", "/..", 307, "", "/", nullptr},
      {"GET", "/tavlo/./", 307, "", "/tavlo/", nullptr},
      {"DELETE", "/groups//abc", 307, "", "/groups/abc", nullptr},
      {"GET", "/tavlo?", 200, "snapshot GET id=", nullptr, nullptr},
  };
  const Router router = serviceLikeRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Response res = serve(router, c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    // An absent header becomes "(none)" on both sides, so a header that is unexpectedly present or
    // missing shows up as a plain text difference.
    EXPECT_EQ(res.find("Location").value_or("(none)"), c.location ? c.location : "(none)");
    EXPECT_EQ(res.find("Allow").value_or("(none)"), c.allow ? c.allow : "(none)");
  }
}

// One target gives 404 and the other 405. The header set beforehand must survive, since the router
// adds its own headers to the response it is handed.
TEST(Router, OwnAnswersAreMarkedPlainTextAndKeepEarlierHeaders) {
  const Router router = serviceLikeRouter();
  const struct {
    const char* method;
    const char* target;
  } cases[] = {{"GET", "/missing"}, {"POST", "/healthz"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Request req{c.method, c.target, "", "127.0.0.1:1"};
    Response res;
    res.set("Cache-Control", "no-store");
    EXPECT_FALSE(router.serve(req, res)) << "the router's own answers are given at once";
    EXPECT_EQ(res.find("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.find("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.find("Cache-Control"), "no-store");
  }
}

// HEAD is registered after GET and still takes its own requests; the GET route stands in only
// where no HEAD route exists. HEAD could enter the Allow list twice, through the GET route and
// through its own, but must appear once.
TEST(Router, ExplicitHeadRouteWinsOverGetAndAllowListsEachMethodOnce) {
  Router router;
  router.add("GET", "/r", answerAs("get"));
  router.add("HEAD", "/r", answerAs("head"));
  router.add("PUT", "/r", answerAs("put"));
  EXPECT_EQ(serve(router, "HEAD", "/r").body, "head HEAD id=");
  Response refused = serve(router, "POST", "/r");
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.find("Allow"), "GET, HEAD, PUT");
}

// Both patterns match "/groups/fixed". Registration order decides, with no preference for the
// literal one, so a specific route has to be added before a general one.
TEST(Router, FirstRegisteredRouteOfAMethodWins) {
  Router router;
  router.add("GET", "/groups/{id}", answerAs("param"));
  router.add("GET", "/groups/fixed", answerAs("literal"));
  EXPECT_EQ(serve(router, "GET", "/groups/fixed").body, "param GET id=fixed");
  EXPECT_EQ(serve(router, "GET", "/groups/other").body, "param GET id=other");
}

TEST(Router, SeveralParametersAreReadByName) {
  Router router;
  router.add("GET", "/a/{first}/b/{second}",
             [](const Request&, Response& res, const PathParams& params) -> Pending {
               // Reads the parameters in reverse order to show that the name selects the value,
               // not the position. An unknown name gives empty text, hence the final "|" with
               // nothing after it.
               res.body = std::string(params.get("second")) + "|" + std::string(params.get("first")) + "|" +
                          std::string(params.get("missing"));
               return std::nullopt;
             });
  EXPECT_EQ(serve(router, "GET", "/a/x%2Fy/b/z").body, "z|x/y|");
}

// Awaited work runs after the route's call: it must own what it uses.
TEST(Router, AwaitedWorkOfARouteRunsAndItsFailuresReachTheCaller) {
  Router router;
  router.add("GET", "/later/{id}", [](const Request&, Response& res, const PathParams& params) -> Pending {
    // The response and the id are parameters rather than captures: a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is gone once
    // this statement ends. The id is copied into a string because params may not outlast the
    // route's call.
    return [](Response& res, std::string id) -> boost::asio::awaitable<void> {
      res.body = "later " + id;
      co_return;
    }(res, std::string(params.get("id")));
  });
  router.add("GET", "/boom", [](const Request&, Response&, const PathParams&) -> Pending {
    return []() -> boost::asio::awaitable<void> {
      throw std::runtime_error("boom");
      // Never reached, but its presence makes the lambda a coroutine. The exception is thus thrown
      // when the work is awaited, not while the route is being called.
      co_return;
    }();
  });
  EXPECT_EQ(serve(router, "GET", "/later/x%20y").body, "later x y");
  EXPECT_THROW(serve(router, "GET", "/boom"), std::runtime_error);
}

}  // namespace
