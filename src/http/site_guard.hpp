#pragma once
// The service has no login of its own, so the browsers on its network are the bridge to
// guard: any web page can send it requests. Two kinds are refused before routing:
//  - a request naming a host that a web page could control: a DNS-rebinding page points
//    its own public name at the service, and the browser then treats the service as
//    part of that page's site. IP literals, localhost, one-label names and the names
//    under home-network suffixes (no public DNS answers for them) are accepted, and so
//    are the names the operator adds;
//  - a write sent by a page of another site: Sec-Fetch-Site where the browser sends it,
//    else Origin against Host. GET, HEAD and OPTIONS are not checked (another site can
//    send them but not read their answers), and a request with neither header (the
//    client app, curl, scripts, the health probe) passes.
// Programs other than browsers can send anything: this is no login.
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "net/site_rules.hpp"

namespace tavlo::http {

enum class Verdict {
  pass,
  foreignHost,       // a Host that a web page could control
  crossOriginWrite,  // a write sent by a page of another site
};

// The verdict on a request's method and headers.
Verdict judge(const net::SiteRules& rules, const Request& req);

// A log line for the first refusals of each host name, bounded so that a flood of
// requests (or of made-up names) cannot fill the log.
class RefusedHostLog {
 public:
  static constexpr std::size_t kMaxNames = 32;
  static constexpr std::size_t kMaxNameBytes = 255;

  // The line to log for a refused Host header value, or an empty text when nothing is
  // to be logged: each distinct name once, up to kMaxNames names, then one line saying
  // that further names are not logged. Safe to call from several threads.
  std::string lineFor(std::string_view host);

 private:
  std::mutex mutex_;
  std::set<std::string, std::less<>> logged_;
  bool full_ = false;
};

// The judge over fixed rules, with the log of refused host names.
class SiteGuard {
 public:
  using Log = std::function<void(std::string_view)>;
  SiteGuard(net::SiteRules rules, Log log) : rules_(std::move(rules)), log_(std::move(log)) {}

  Verdict check(const Request& req);

 private:
  net::SiteRules rules_;
  Log log_;
  RefusedHostLog refused_;
};

}  // namespace tavlo::http
