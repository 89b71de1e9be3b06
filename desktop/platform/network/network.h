#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform {

// One socket address: IPv4 or IPv6.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  std::string to_string() const;  // "192.168.1.20:8123", "[fe80::1]:8123"
};

SocketAddress ipv4_address(std::string_view dotted, uint16_t port);  // for tests; must be valid

// The addresses of a host and port in the resolver's order. A dotted-decimal IPv4 address or an
// IPv6 address, with or without square brackets, is taken as it is, without a look-up.
Result<std::vector<SocketAddress>> resolve_host(std::string_view host, uint16_t port);

enum class ConnectOutcome { Connected, Refused, TimedOut, Failed };

// Tries one TCP connection, waiting at most `limit` on the monotonic clock for it to complete. An
// interrupted wait goes on with the rest of the time. The connection, once open, is closed at once.
ConnectOutcome try_connect(const SocketAddress& address, std::chrono::milliseconds limit);

}  // namespace platform
