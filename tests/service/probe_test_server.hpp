#pragma once
// A loopback server that answers each HTTP request with scripted raw bytes, for the probe
// tests. It serves one connection at a time on its own thread and records what it saw.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavlo::testing {

struct ScriptedReply {
  std::string bytes;      // written as they are; may be empty
  bool holdOpen = false;  // keep the connection open (silent) until the server stops
  std::size_t padding = 0;  // this many more bytes ('x') written after `bytes`
};

// The raw bytes of an HTTP/1.1 answer with an exact Content-Length; `headers` are extra
// header lines, each ending in "\r\n".
std::string httpAnswer(int status, std::string_view headers = {}, std::string_view body = {});

class ScriptedServer {
 public:
  // Chooses the reply from the request target (the second word of the request line).
  using Script = std::function<ScriptedReply(std::string_view target)>;

  // Listens on an ephemeral port of `host` ("127.0.0.1" or "::1").
  explicit ScriptedServer(Script script, std::string host = "127.0.0.1");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "host:port" as a listen address, the IPv6 host in brackets.
  std::string address() const;
  // "http://host:port"
  std::string origin() const { return "http://" + address(); }

  std::size_t connections() const;
  // How many replies could not be written in full because the client went away.
  std::size_t repliesCutShort() const;
  // Waits until `count` replies have been written or cut short; false when time is up.
  bool awaitReplies(std::size_t count, std::chrono::milliseconds limit) const;
  // The request lines received, in order, e.g. "GET /healthz HTTP/1.1".
  std::vector<std::string> requestLines() const;

 private:
  void serve();
  void answer(int connection);

  Script script_;
  std::string host_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable replied_;
  std::size_t replies_ = 0;
  std::size_t connections_ = 0;
  std::size_t repliesCutShort_ = 0;
  std::vector<std::string> requestLines_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace tavlo::testing
