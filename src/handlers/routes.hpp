#pragma once
#include "http/handler.hpp"
#include "http/site_guard.hpp"
#include "store_threads/store_threads.hpp"

namespace tavlo::handlers {

// The service's whole HTTP handler: the route table inside the no-store wrapper, behind
// the checks against web pages with `rules`; refused host names are reported to `log`
// (http/site_guard.hpp). `storeThreads` must outlive the handler.
http::Handler newHandler(store_threads::StoreThreads& storeThreads, net::SiteRules rules = {},
                         http::SiteGuard::Log log = {});

}  // namespace tavlo::handlers
