// The route table, and the one place where an endpoint's store call crosses to a
// store's thread and back: the only handler file that needs Asio.
#include "handlers/routes.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "handlers/endpoint.hpp"
#include "handlers/entries.hpp"
#include "handlers/groups.hpp"
#include "handlers/health.hpp"
#include "handlers/import.hpp"
#include "handlers/refusals.hpp"
#include "handlers/snapshot.hpp"
#include "http/router.hpp"
#include "store_threads/kept_read.hpp"

namespace tavlo::handlers {
namespace {

using store_threads::KeptRead;
using store_threads::StoreThreads;

// What the routes reach: the store's threads, and the snapshot answer kept between commits.
struct Stores {
  explicit Stores(StoreThreads& threads) : threads(threads), snapshot(threads, writeSnapshot) {}

  StoreThreads& threads;
  KeptRead snapshot;
};

// Runs the endpoint's store call on a store's thread and answers with its result. The
// endpoint lives in this coroutine's frame until then.
template <Endpoint E>
boost::asio::awaitable<void> callStore(StoreThreads& storeThreads, E endpoint, http::Response& res) {
  if constexpr (ReadEndpoint<E>) {
    std::invoke_result_t<E&, store::Reader&> result;
    result = co_await storeThreads.read([&](store::Reader& r) { return endpoint(r); });
    endpoint.answer(res, result);
  } else {
    std::invoke_result_t<E&, store::Store&> result;
    result = co_await storeThreads.write([&](store::Store& s) { return endpoint(s); });
    endpoint.answer(res, result);
  }
}

// The request is read at once; only the store call is awaited.
template <Endpoint E>
http::Pending serve(Stores& stores, const http::Request& req, http::Response& res, const http::PathParams& params) {
  E endpoint;
  if (!endpoint.take(req, params, res)) return std::nullopt;
  return callStore(stores.threads, std::move(endpoint), res);
}

http::Pending serveHealth(Stores&, const http::Request&, http::Response& res, const http::PathParams&) {
  health(res);
  return std::nullopt;
}

boost::asio::awaitable<void> readSnapshot(KeptRead& snapshot, http::Response& res) {
  const auto read = co_await snapshot.get();
  answerSnapshot(res, read);
}

// Between commits the kept bytes answer at once, without a hop to a reader's thread.
http::Pending serveSnapshot(Stores& stores, const http::Request&, http::Response& res, const http::PathParams&) {
  if (KeptRead::Bytes kept = stores.snapshot.current()) {
    answerSnapshot(res, std::move(kept));
    return std::nullopt;
  }
  return readSnapshot(stores.snapshot, res);
}

struct Route {
  std::string_view method;
  std::string_view pattern;  // "{name}" matches one segment (http/router.hpp)
  http::Pending (*serve)(Stores& stores, const http::Request& req, http::Response& res,
                         const http::PathParams& params);
};

// A GET route also answers HEAD.
constexpr Route kRoutes[] = {
    {"GET", "/healthz", serveHealth},
    {"GET", "/tavlo", serveSnapshot},
    {"POST", "/groups", serve<CreateGroup>},
    {"DELETE", "/groups/{id}", serve<DeleteGroup>},
    {"PUT", "/assignments", serve<SetAssignment>},
    {"DELETE", "/assignments", serve<ClearAssignment>},
    {"PUT", "/schemes", serve<SetScheme>},
    {"PUT", "/notes", serve<SetNote>},
    {"POST", "/import", serve<ImportAll>},
};

}  // namespace

http::Handler newHandler(StoreThreads& storeThreads, net::SiteRules rules, http::SiteGuard::Log log) {
  auto router = std::make_shared<http::Router>();
  auto stores = std::make_shared<Stores>(storeThreads);
  for (const Route& route : kRoutes) {
    router->add(route.method, route.pattern,
                [stores, serve = route.serve](const http::Request& req, http::Response& res,
                                              const http::PathParams& params) {
                  return serve(*stores, req, res, params);
                });
  }
  auto guard = std::make_shared<http::SiteGuard>(std::move(rules), std::move(log));
  // The no-store header goes on first, so the refusals and the router's own 404, 405
  // and redirect answers carry it too. What a web page must not reach is refused
  // before any route is looked at.
  return [router, guard](const http::Request& req, http::Response& res) -> http::Pending {
    res.set("Cache-Control", "no-store");
    if (const http::Verdict verdict = guard->check(req); verdict != http::Verdict::pass) {
      answerRefusal(res, verdict);
      return std::nullopt;
    }
    return router->serve(req, res);
  };
}

}  // namespace tavlo::handlers
