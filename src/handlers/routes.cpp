#include "handlers/routes.hpp"

#include <memory>
#include <string>

#include "handlers/endpoints.hpp"
#include "http/router.hpp"

namespace tavlo::handlers {

http::Handler newHandler(StoreThread& store) {
  auto router = std::make_shared<http::Router>();
  using http::PathParams;
  using http::Pending;
  using http::Request;
  using http::Response;
  router->add("GET", "/healthz", [](const Request&, Response& res, const PathParams&) -> Pending {
    health(res);
    return std::nullopt;
  });
  router->add("GET", "/tavlo", [&store](const Request&, Response& res, const PathParams&) -> Pending {
    return snapshot(store, res);
  });
  router->add("POST", "/groups", [&store](const Request& req, Response& res, const PathParams&) -> Pending {
    return createGroup(store, req, res);
  });
  // The identifier is copied into the endpoint: the parameters last only for this call.
  router->add("DELETE", "/groups/{id}", [&store](const Request&, Response& res, const PathParams& params) -> Pending {
    return deleteGroup(store, std::string(params.get("id")), res);
  });
  router->add("PUT", "/assignments", [&store](const Request& req, Response& res, const PathParams&) -> Pending {
    return setAssignment(store, req, res);
  });
  router->add("DELETE", "/assignments", [&store](const Request& req, Response& res, const PathParams&) -> Pending {
    return clearAssignment(store, req, res);
  });
  router->add("PUT", "/schemes", [&store](const Request& req, Response& res, const PathParams&) -> Pending {
    return setScheme(store, req, res);
  });
  router->add("PUT", "/notes", [&store](const Request& req, Response& res, const PathParams&) -> Pending {
    return setNote(store, req, res);
  });
  router->add("POST", "/import", [&store](const Request& req, Response& res, const PathParams&) -> Pending {
    return importAll(store, req, res);
  });

  // The no-store header goes on first, so the router's own 404, 405 and redirect
  // answers carry it too.
  return [router](const Request& req, Response& res) -> Pending {
    res.set("Cache-Control", "no-store");
    return router->serve(req, res);
  };
}

}  // namespace tavlo::handlers
