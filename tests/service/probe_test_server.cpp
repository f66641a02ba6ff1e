/*
 * Runs a small HTTP server on plain sockets for the tests. The constructor binds, listens and
 * starts one thread, which accepts a connection, reads up to the end of the request headers, asks
 * the script for a reply, writes it and returns to wait for the next connection. The counters and
 * request lines are shared with the test's thread under one mutex. A byte written to the stop pipe
 * ends the thread, and the destructor joins it before closing the descriptors it uses.
 */
#include "service/probe_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tavlo::testing {
namespace {

// Fills `storage` with host:0; returns the address length.
socklen_t loopbackAddress(const std::string& host, sockaddr_storage& storage) {
  // Zeroing also leaves the port at 0, which makes bind pick a free one; boundPort reads it back.
  storage = {};
  // A colon occurs in IPv6 addresses but not in dotted IPv4 ones. inet_pton takes numeric
  // addresses only, so a name such as "localhost" ends in std::invalid_argument.
  if (host.find(':') != std::string::npos) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) throw std::invalid_argument(host);
    return sizeof v6;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) throw std::invalid_argument(host);
  return sizeof v4;
}

std::uint16_t boundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) throw std::runtime_error("getsockname");
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);
}

int bindLoopback(const std::string& host) {
  sockaddr_storage address{};
  const socklen_t length = loopbackAddress(host, address);
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    throw std::runtime_error("bind " + host);
  }
  return fd;
}

bool sendAll(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // vanished client into an error return; otherwise SIGPIPE would end the whole test process.
    const ssize_t sent = send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool sendPadding(int connection, std::size_t size) {
  // One chunk is reused so that large paddings need little memory: 150000 bytes go out as 65536,
  // 65536 and 18928.
  const std::string chunk(64 * 1024, 'x');
  while (size > 0) {
    const std::size_t now = std::min(size, chunk.size());
    if (!sendAll(connection, std::string_view(chunk).substr(0, now))) return false;
    size -= now;
  }
  return true;
}

const char* reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    // Statuses not listed, 302 for instance, get this neutral word.
    default: return "Status";
  }
}

}  // namespace

std::string httpAnswer(int status, std::string_view headers, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonFor(status) + "\r\n";
  // Counts the body alone; bytes added through ScriptedReply::padding are not included in it.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += headers;
  out += "\r\n";
  out += body;
  return out;
}

ScriptedServer::ScriptedServer(Script script, std::string host) : script_(std::move(script)), host_(std::move(host)) {
  listener_ = bindLoopback(host_);
  if (listen(listener_, 16) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    close(listener_);
    throw std::runtime_error("listen");
  }
  port_ = boundPort(listener_);
  // Started last, because serve uses the listener and the stop pipe at once and the port is read
  // without a lock.
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // Wakes whichever poll the thread is waiting in. The byte is never read, so when answer gives up
  // because of it, the next poll in serve still sees it.
  const char stop = 's';
  (void)!write(stopPipe_[1], &stop, 1);
  thread_.join();
  // No lock is needed for held_ once the thread has been joined.
  for (int fd : held_) close(fd);
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::string ScriptedServer::address() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::size_t ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t ScriptedServer::repliesCutShort() const {
  std::lock_guard lock(mutex_);
  return repliesCutShort_;
}

bool ScriptedServer::awaitReplies(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so replies finished before this call count too.
  return replied_.wait_for(lock, limit, [&] { return replies_ >= count; });
}

std::vector<std::string> ScriptedServer::requestLines() const {
  std::lock_guard lock(mutex_);
  return requestLines_;
}

void ScriptedServer::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) return;
    // Looked at before the listener, so a stop wins over connections that are still queued.
    if (watched[1].revents != 0) return;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    answer(connection);
  }
}

// Reads one request header block, then writes the scripted reply.
void ScriptedServer::answer(int connection) {
  std::string received;
  // The headers may arrive in several reads. Searching everything received so far also finds an
  // end mark split between two of them. A request body is not waited for.
  while (received.find("\r\n\r\n") == std::string::npos) {
    pollfd watched[2] = {{connection, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    char buffer[4096];
    ssize_t got = 0;
    // read runs only when poll succeeded and no stop is pending; a result of 0 means that the
    // client closed. A connection dropped here is counted in connections_, but leaves no request
    // line and no reply.
    if (poll(watched, 2, -1) < 0 || watched[1].revents != 0 || (got = read(connection, buffer, sizeof buffer)) <= 0) {
      close(connection);
      return;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string line = received.substr(0, received.find("\r\n"));
  const auto firstSpace = line.find(' ');
  const auto secondSpace = line.find(' ', firstSpace + 1);
  // For "GET /healthz HTTP/1.1" the spaces are at 3 and 12, which gives 8 characters from position
  // 4: "/healthz". Without a second space the length becomes huge and substr stops at the end of
  // the line.
  const std::string target =
      firstSpace == std::string::npos ? std::string() : line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  {
    // Recorded before the reply is written, so a client that has its answer can rely on finding
    // its line in requestLines.
    std::lock_guard lock(mutex_);
    requestLines_.push_back(line);
  }

  const ScriptedReply reply = script_(target);
  const bool complete = sendAll(connection, reply.bytes) && sendPadding(connection, reply.padding);

  // The cut-short count and the reply count change under one lock, so whoever is woken by
  // awaitReplies sees both up to date.
  std::lock_guard lock(mutex_);
  if (!complete) ++repliesCutShort_;
  if (reply.holdOpen) {
    held_.push_back(connection);
  } else {
    close(connection);
  }
  ++replies_;
  replied_.notify_all();
}

}  // namespace tavlo::testing
