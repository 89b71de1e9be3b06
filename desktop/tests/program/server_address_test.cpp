#include "server_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "program_fixture.h"

namespace {

TEST(NormalizeServerAddress, Table) {
  struct Case {
    const char* typed;
    const char* origin;  // nullptr: no result
  };
  const Case cases[] = {
      {" 192.168.1.20:8123/ ", "http://192.168.1.20:8123"},
      {"https://HOST:443/a/b?c=1#d", "https://host"},
      {"http://user:secret@host:8123/x", "http://host:8123"},
      {"http://host:443", "http://host:443"},
      {"host///", "http://host"},
      {"HTTP://HOST:8123", "http://host:8123"},
      {"[fe80::1]:8123", "http://[fe80::1]:8123"},
      {"homeassistant.local:8123", "http://homeassistant.local:8123"},
      {"\u00a0\u3000ha.example\u2029", "http://ha.example"},
      {"http://ha.example:80/", "http://ha.example"},
      {"h\u00e9.example", "http://xn--h-bga.example"},
      {"   ", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"ftp://host", nullptr},
      {"mailto:x", nullptr},
      {"host/x?u=ws://y", nullptr},
      {"http://", "http://http"},  // the slashes go first, leaving "http:"
      {"http://host:99999", nullptr},
      {"file:///etc/passwd", nullptr},
      {"http://exa mple.com", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto server = normalize_server_address(c.typed);
    if (!c.origin) {
      EXPECT_FALSE(server);
      continue;
    }
    ASSERT_TRUE(server);
    EXPECT_EQ(origin_string(*server), c.origin);
    EXPECT_EQ(server->pathname(), "/");
  }
}

TEST(OriginString, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///tmp/x", "null"},
      {"data:text/plain,hi", "null"},
      {"about:blank", "null"},
      {"lumivale://localhost/setup.html", "null"},
      {"ws://h:80/x", "ws://h"},
      {"http://[::1]:8080/a", "http://[::1]:8080"},
      {"https://h:8443/", "https://h:8443"},
      {"blob:https://a.b/c", "https://a.b"},
  };
  for (const auto& [url, origin] : cases) {
    EXPECT_EQ(origin_string(platform::Url::parse(url).value()), origin) << url;
  }
}

// A loopback listener that accepts connections, on a port of its own.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// A port with nothing listening: a listener bound and closed at once.
uint16_t closed_port() {
  return Listener().port();
}

platform::Url loopback(uint16_t port) {
  return normalize_server_address("127.0.0.1:" + std::to_string(port)).value();
}

TEST(ProbeServerReachable, ListenerAcceptsAndClosedPortIsRefused) {
  Listener listener;
  EXPECT_TRUE(probe_server_reachable(loopback(listener.port())));
  EXPECT_FALSE(probe_server_reachable(loopback(closed_port())));
}

TEST(ProbeServerReachable, LiteralAddressesNeedNoLookUp) {
  std::vector<std::string> looked_up;
  const Resolver recording = [&](std::string_view host, uint16_t port) {
    looked_up.emplace_back(host);
    return platform::resolve_host(host, port);
  };
  Listener listener;
  EXPECT_TRUE(probe_server_reachable(loopback(listener.port()), recording));
  ASSERT_EQ(looked_up.size(), 1u);
  auto addresses = platform::resolve_host(looked_up[0], listener.port());
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->front().to_string(), "127.0.0.1:" + std::to_string(listener.port()));
  // A bracketed IPv6 host text is an address too, not a name.
  auto v6 = platform::resolve_host("[::1]", 8123);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->front().to_string(), "[::1]:8123");
}

TEST(ProbeServerReachable, UnresolvableHostIsUnreachable) {
  const Resolver failing = [](std::string_view,
                              uint16_t) -> platform::Result<std::vector<platform::SocketAddress>> {
    return platform::failure("Name or service not known");
  };
  const Resolver empty = [](std::string_view, uint16_t) {
    return platform::Result<std::vector<platform::SocketAddress>>(
        std::vector<platform::SocketAddress>{});
  };
  const auto server = normalize_server_address("ha.invalid").value();
  EXPECT_FALSE(probe_server_reachable(server, failing));
  EXPECT_FALSE(probe_server_reachable(server, empty));
}

TEST(ProbeServerReachable, TriesAddressesInOrderEachWithTheLimit) {
  Listener listener;
  const auto target = platform::ipv4_address("127.0.0.1", listener.port());
  const auto hanging = platform::ipv4_address("127.0.0.2", 1);
  const Resolver three = [&](std::string_view, uint16_t) {
    return platform::Result<std::vector<platform::SocketAddress>>(
        std::vector<platform::SocketAddress>{hanging, hanging, target});
  };
  std::vector<std::pair<std::string, long long>> attempts;
  const Connector recording = [&](const platform::SocketAddress& address,
                                  std::chrono::milliseconds limit) {
    attempts.emplace_back(address.to_string(), limit.count());
    if (address.to_string() == hanging.to_string()) return platform::ConnectOutcome::TimedOut;
    return platform::try_connect(address, limit);
  };
  EXPECT_TRUE(
      probe_server_reachable(normalize_server_address("ha.example").value(), three, recording));
  ASSERT_EQ(attempts.size(), 3u);
  for (const auto& attempt : attempts) EXPECT_EQ(attempt.second, 4000);
  EXPECT_EQ(attempts[2].first, target.to_string());
}

// The slow cases, together: a listener whose accept queue is full makes connects hang until the
// limit; then three addresses of which the first two hang succeed on the third.
TEST(ProbeServerReachableSlow, HangingAddressesUseTheirWholeLimit) {
  Listener full(0);
  // Fill the accept queue so that further connection attempts are left unanswered.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(full.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto hanging = platform::ipv4_address("127.0.0.1", full.port());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::try_connect(hanging, std::chrono::milliseconds(4000)),
            platform::ConnectOutcome::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3990));

  Listener open;
  const auto target = platform::ipv4_address("127.0.0.1", open.port());
  const Resolver three = [&](std::string_view, uint16_t) {
    return platform::Result<std::vector<platform::SocketAddress>>(
        std::vector<platform::SocketAddress>{hanging, hanging, target});
  };
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(probe_server_reachable(normalize_server_address("ha.example").value(), three));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(7980));
  for (int fd : fillers) ::close(fd);
}

}  // namespace
