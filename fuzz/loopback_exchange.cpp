#include "loopback_exchange.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavlo::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  // Closed with a reset: the client speaks first and would otherwise keep every port it
  // used in TIME_WAIT for a minute, running out of ports at hundreds of inputs a second.
  // By now the server has closed its end, so the reset costs it nothing.
  ~Socket() {
    if (fd_ < 0) return;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int msUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// Sends what the server accepts before it stops reading or closes; a server may answer
// and close before the whole request is in, which is no failure of the exchange.
void sendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Connects, carrying on when a signal (libFuzzer's timer) interrupts the wait; errno
// tells why when it fails.
bool connectTo(int fd, const sockaddr_in& address, Clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR && errno != EINPROGRESS) return false;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      errno = ready == 0 ? ETIMEDOUT : errno;
      return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    errno = error;
    return error == 0;
  }
}

}  // namespace

Exchange exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Socket socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket.fd() < 0 || !connectTo(socket.fd(), address, deadline)) {
    throw std::runtime_error(std::string("cannot connect to the service: ") + std::strerror(errno));
  }

  sendAll(socket.fd(), request, deadline);
  ::shutdown(socket.fd(), SHUT_WR);

  Exchange result;
  char chunk[16 * 1024];
  for (;;) {
    pollfd p{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return result;  // time is up
    const ssize_t n = ::recv(socket.fd(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      result.closed = true;
      return result;
    }
    if (n < 0) {
      result.closed = true;
      result.reset = errno == ECONNRESET;
      return result;
    }
    result.received.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace tavlo::fuzz
