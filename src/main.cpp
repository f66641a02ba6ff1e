// tavlo: the shared state behind the port-organising client, served as HTTP/JSON over
// one SQLite file. With the single argument "health" the executable is instead the
// probe that asks a running service for its health answer.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "handlers/routes.hpp"
#include "store_threads/store_threads.hpp"
#include "http/server.hpp"
#include "service/config.hpp"
#include "service/log.hpp"
#include "service/privileges.hpp"
#include "service/probe.hpp"
#include "store/store.hpp"

namespace {

using namespace tavlo;

// One I/O thread: on small machines a second one costs more than it brings
// (the store has threads of its own; see bench/README.md). With one thread, sockets and
// timers are only ever touched by it, so the reactor needs no locks of its own; the
// store's threads only post to the scheduler, which keeps its lock.
constexpr int kIoThreads = 1;
constexpr int kConcurrencyHint = kIoThreads == 1 ? BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO : kIoThreads;
// Read connections, each on a thread of its own beside the writer's (see bench/README.md).
constexpr int kReaders = 1;

[[noreturn]] void fatal(std::string_view message) {
  service::logLine(message);
  std::exit(1);
}

int serve() {
  service::dropRoot();

  auto rules = service::siteRules();
  if (!rules) fatal(rules.error());
  auto opened = store::Store::Open(service::dbPath());
  if (!opened) fatal(opened.error().message());
  auto log = [](std::string_view line) { service::logLine(line); };
  store_threads::StoreThreads::Options storeOptions;
  storeOptions.readers = kReaders;
  storeOptions.log = log;
  auto storeThreads = store_threads::StoreThreads::start(std::move(*opened), storeOptions);

  boost::asio::io_context io(kConcurrencyHint);
  http::ServerOptions options;
  options.log = log;
  const std::string address = service::listenAddr();

  // The listener opens while the store's threads open the rest of the store (the read
  // connections and the folder's sync: one sync of the disk, the slowest step), which no
  // request needs before io.run() serves it: connections wait in the listener's queue
  // meanwhile. The listener's failure is still reported after the start line, every
  // other one before it.
  auto server = http::Server::listen(io, address, handlers::newHandler(storeThreads, std::move(*rules), options.log),
                                     options);
  if (auto ready = storeThreads.ready(); !ready) fatal(ready.error().message());
  service::logLine("tavlo listening on " + address);
  if (!server) fatal(server.error());

  boost::asio::co_spawn(io, server->serve(), [](std::exception_ptr failure, std::error_code ec) {
    if (failure) std::rethrow_exception(failure);
    fatal(ec.message());
  });
  io.run();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "health") {
    return service::checkHealth() ? 0 : 1;
  }
  return serve();
}
