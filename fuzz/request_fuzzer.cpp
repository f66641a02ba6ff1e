// Fuzzes whole requests: each input is sent as raw bytes on a new loopback connection
// to the real server (parser, router, endpoints and a store in a temporary folder, all
// in this process), and what comes back is checked:
//  - the server closes the connection soon after the client has said everything;
//  - every byte it sends belongs to a well-formed HTTP/1.1 answer;
//  - no answer is a server error, and no handler ever throws;
//  - every answer that passed the service's handler forbids caching;
//  - JSON answers are one JSON value followed by a newline.
// Before each input the store is emptied through its own operations (and must then be
// empty), so that every input meets the same state: a failing input fails again on its
// own, and the paths that need an empty store, like the import, stay reachable.
// Every so often the service must still answer its health and snapshot routes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http_answers.hpp"
#include "json/json_read.hpp"
#include "loopback_exchange.hpp"
#include "store/store.hpp"
#include "support/tavlo_value.hpp"
#include "support/test_service.hpp"

namespace tavlo::fuzz {
namespace {

// Far above the server's own 5 s header limit: a server that has not closed by then
// has lost track of the connection.
constexpr std::chrono::seconds kExchangeLimit{15};
constexpr unsigned kInputsPerLivenessCheck = 200;

void printBytes(const char* what, std::string_view bytes) {
  std::fprintf(stderr, "%s (%zu bytes):\n%.*s\n", what, bytes.size(), static_cast<int>(bytes.size()), bytes.data());
}

http::ServerOptions serverOptions() {
  http::ServerOptions options;
  options.log = [](std::string_view line) {
    printBytes("server log", line);
    // A handler that throws is a fault of the service, whatever the request was.
    FUZZ_CHECK(line.find("panic") == std::string_view::npos);
  };
  return options;
}

testing::TestService& service() {
  static testing::TestService instance(serverOptions());
  return instance;
}

// A second connection to the service's database. Inputs are sent one at a time and the
// server has answered everything once it closes, so the two never write at once.
store::Store& sideDoor() {
  static store::Store instance = [] {
    auto opened = store::Store::Open(service().dbFile().string());
    if (!opened) {
      std::fprintf(stderr, "cannot open the service's database: %s\n", opened.error().message().c_str());
      std::abort();
    }
    return std::move(*opened);
  }();
  return instance;
}

void emptyStore() {
  store::Store& db = sideDoor();
  auto before = testing::readTavlo(db);
  FUZZ_CHECK(before.has_value());
  // Deleting a group deletes its assignments; an empty scheme or note clears it.
  for (const store::Group& g : before->groups) FUZZ_CHECK(db.DeleteGroup(g.id).has_value());
  for (const auto& [ruleKey, scheme] : before->schemes) FUZZ_CHECK(db.SetScheme(ruleKey, "").has_value());
  for (const auto& [key, note] : before->notes) FUZZ_CHECK(db.SetNote(key, "").has_value());
  auto after = testing::readTavlo(db);
  FUZZ_CHECK(after.has_value() && *after == testing::Tavlo{});
}

bool startsWith(const std::string* value, std::string_view prefix) { return value && value->starts_with(prefix); }

// The server answers some requests itself, before the handler: one it cannot parse
// (400 or 431, plain text), one whose body has a transfer coding it does not decode
// (501, plain text) and OPTIONS * (200, no content type).
bool answeredByServer(const Answer& a) {
  const std::string* type = a.header("Content-Type");
  return ((a.status == 400 || a.status == 431 || a.status == 501) && startsWith(type, "text/plain")) ||
         (a.status == 200 && !type);
}

void checkAnswer(const Answer& a) {
  FUZZ_CHECK(a.status < 500 || (a.status == 501 && answeredByServer(a)));
  if (a.status >= 200 && !answeredByServer(a)) {
    const std::string* cache = a.header("Cache-Control");
    FUZZ_CHECK(cache && *cache == "no-store");
  }
  if (startsWith(a.header("Content-Type"), "application/json") && !a.body.empty()) {
    FUZZ_CHECK(a.body.ends_with('\n'));
    FUZZ_CHECK(json::checkSyntax(a.body).has_value());
  }
}

void checkStillServing() {
  try {
    const testing::ParsedResponse health = service().call("GET", "/healthz");
    FUZZ_CHECK(health.status == 200 && health.body == "{\"status\":\"ok\"}\n");
    const testing::ParsedResponse snapshot = service().call("GET", "/tavlo");
    FUZZ_CHECK(snapshot.status == 200 && json::checkSyntax(snapshot.body).has_value());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service stopped answering: %s\n", e.what());
    FUZZ_CHECK(!"service answers health and snapshot requests");
  }
}

}  // namespace
}  // namespace tavlo::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tavlo::fuzz::service();
  tavlo::fuzz::checkStillServing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavlo::fuzz;
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  emptyStore();
  Exchange ex;
  try {
    ex = exchange(service().port(), request, kExchangeLimit);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    FUZZ_CHECK(!"the service accepts connections");
  }
  if (!ex.closed || ex.reset) printBytes("received before the connection ended badly", ex.received);
  FUZZ_CHECK(ex.closed);
  FUZZ_CHECK(!ex.reset);

  const Answers answers = readAnswers(ex.received);
  if (!answers.problem.empty()) {
    std::fprintf(stderr, "%s\n", answers.problem.c_str());
    printBytes("received", ex.received);
  }
  FUZZ_CHECK(answers.problem.empty());
  for (const Answer& a : answers.answers) checkAnswer(a);
  // An answer that closes the connection is the last one: nothing sent after the message
  // it answers (a request hidden in a body among them) is ever read as a request.
  for (std::size_t i = 0; i + 1 < answers.answers.size(); ++i) {
    const std::string* connection = answers.answers[i].header("Connection");
    FUZZ_CHECK(!(connection && *connection == "close"));
  }

  static unsigned inputs = 0;
  if (++inputs % kInputsPerLivenessCheck == 0) checkStillServing();
  return 0;
}
