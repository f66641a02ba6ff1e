// Binding the listener: the address forms it takes and the texts of its failures.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "http/server.hpp"
#include "recording_server.hpp"
#include "support/http_client.hpp"

namespace {

using tavlo::http::Server;
using tavlo::testing::HttpClient;

tavlo::http::Handler nothing() {
  return [](const tavlo::http::Request&, tavlo::http::Response&) -> boost::asio::awaitable<void> { co_return; };
}

bool ipv6LoopbackWorks() {
  boost::asio::io_context io;
  return Server::listen(io, "[::1]:0", nothing()).has_value();
}

struct BindCase {
  const char* address;
  const char* boundIp;  // nullptr: any
};

void expectBinds(const BindCase& c) {
  SCOPED_TRACE(c.address);
  boost::asio::io_context io;
  auto server = Server::listen(io, c.address, nothing());
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_NE(server->localEndpoint().port, 0);
  if (c.boundIp) {
    EXPECT_EQ(server->localEndpoint().ip, c.boundIp);
  }
}

TEST(ServerListen, BindsTheAddressFormsItIsGiven) {
  const BindCase cases[] = {
      {"127.0.0.1:0", "127.0.0.1"},
      {":0", nullptr},
      {"0.0.0.0:0", "0.0.0.0"},
  };
  for (const auto& c : cases) expectBinds(c);
}

// A host name goes through the system's resolver. localhost comes from /etc/hosts, which
// an installed system has and a bare chroot of Debian 13 has not (its DNS may not know it).
TEST(ServerListen, BindsAHostName) {
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo("localhost", nullptr, nullptr, &found);
  if (found) freeaddrinfo(found);
  if (lookup != 0) GTEST_SKIP() << "localhost does not resolve here: " << gai_strerror(lookup);
  expectBinds({"localhost:0", nullptr});
}

TEST(ServerListen, BindsTheIpv6Loopback) {
  if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 on this system";
  expectBinds({"[::1]:0", "::1"});
}

TEST(ServerListen, EveryInterfaceTakesIpv4Clients) {
  boost::asio::io_context io;
  auto server = Server::listen(io, ":0", nothing());
  ASSERT_TRUE(server.has_value()) << server.error();
  // The kernel completes the handshake for the backlog, so connecting needs no running loop.
  EXPECT_TRUE(HttpClient::connect("127.0.0.1", server->localEndpoint().port).has_value());
}

// On the dual-stack listener an IPv4 client arrives as an IPv4-mapped IPv6 address; the
// request (and so the log) names it by its IPv4 address, as on an IPv4 listener.
TEST(ServerListen, EveryInterfaceNamesAnIpv4ClientByItsIpv4Address) {
  tavlo::testing::RecordingServer server({}, ":0");
  HttpClient client = server.connect();
  ASSERT_TRUE(client.request("GET", "/").has_value());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].remote, "127.0.0.1:" + std::to_string(client.localPort()));
}

TEST(ServerListen, EveryInterfaceTakesIpv6ClientsToo) {
  if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 on this system";
  boost::asio::io_context io;
  auto server = Server::listen(io, ":0", nothing());
  ASSERT_TRUE(server.has_value()) << server.error();
  const auto port = server->localEndpoint().port;
  EXPECT_EQ(server->localEndpoint().ip, "::");
  EXPECT_TRUE(HttpClient::connect("::1", port).has_value());
  EXPECT_TRUE(HttpClient::connect("127.0.0.1", port).has_value());
}

TEST(ServerListen, ReportsWhyItCannotListen) {
  boost::asio::io_context io;
  auto taken = Server::listen(io, "127.0.0.1:0", nothing());
  ASSERT_TRUE(taken.has_value());
  const std::string busy = "127.0.0.1:" + std::to_string(taken->localEndpoint().port);

  struct Case {
    std::string address;
    std::string text;
  } cases[] = {
      {busy, "listen tcp " + busy + ": bind: Address already in use"},
      {"8080", "listen tcp 8080: missing port in address"},
      {"", "listen tcp : missing port in address"},
      {"::1:8080", "listen tcp ::1:8080: too many colons in address"},
      {"[::1:8080", "listen tcp [::1:8080: missing ']' in address"},
      {"[::1]8080", "listen tcp [::1]8080: unexpected text after ']' in address"},
      {"127.0.0.1:70000", "listen tcp 127.0.0.1:70000: invalid port 70000"},
      {"127.0.0.1:no-such-service", "listen tcp 127.0.0.1:no-such-service: lookup 127.0.0.1: "},
      {"no-such-host.invalid:80", "listen tcp no-such-host.invalid:80: lookup no-such-host.invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto server = Server::listen(io, c.address, nothing());
    ASSERT_FALSE(server.has_value());
    // Lookup failures end in the resolver's own words, which vary by system.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(server.error().starts_with(c.text)) << server.error();
      EXPECT_GT(server.error().size(), c.text.size());
    } else {
      EXPECT_EQ(server.error(), c.text);
    }
  }
}

// A listener on the IPv6 wildcard that takes no IPv4 connections, made without the
// server so that the port is taken for IPv6 only. Returns its port, or 0.
class Ipv6OnlyListener {
 public:
  Ipv6OnlyListener() {
    fd_ = socket(AF_INET6, SOCK_STREAM, 0);
    int on = 1;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t size = sizeof any;
    if (fd_ < 0 || setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &size) != 0) {
      return;
    }
    port_ = ntohs(any.sin6_port);
  }
  ~Ipv6OnlyListener() {
    if (fd_ >= 0) close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ServerListen, EveryInterfaceDoesNotSettleForIpv4WhenIpv6IsTaken) {
  if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 on this system";
  Ipv6OnlyListener taken;
  ASSERT_NE(taken.port(), 0);
  boost::asio::io_context io;
  const std::string address = ":" + std::to_string(taken.port());
  auto server = Server::listen(io, address, nothing());
  ASSERT_FALSE(server.has_value()) << "listening on " << server->localEndpoint().ip;
  EXPECT_EQ(server.error(), "listen tcp " + address + ": bind: Address already in use");
}

}  // namespace
