#pragma once
// One conversation with a local server: send some bytes as a client that then has
// nothing more to say, and collect everything the server sends until it closes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::fuzz {

struct Exchange {
  std::string received;
  bool closed = false;  // the server closed (end of stream) before the time limit
  bool reset = false;   // the connection was reset instead of closed
};

// Connects to 127.0.0.1:port, sends `request` (as much as the server takes), shuts the
// sending direction and reads until the server closes or `limit` has passed. Throws
// std::runtime_error when no connection can be made.
Exchange exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit);

}  // namespace tavlo::fuzz
