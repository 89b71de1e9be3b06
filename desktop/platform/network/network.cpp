/*
 * Turns a host and port into socket addresses and tests whether a TCP connection to one of them
 * can be made. Literal addresses bypass the resolver; names go through getaddrinfo, which blocks
 * the calling thread. A connection attempt starts on a non-blocking socket and then waits with
 * poll until a fixed deadline, so the caller blocks no longer than about its limit.
 */
#include "platform/network/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace platform {
namespace {

// Sole owner of a descriptor, so that each return path of a connection attempt closes it. Copies
// are ruled out because two owners would close the same number twice. A negative value means no
// socket.
class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Frees the whole linked list from its head, so only the first entry may be owned.
struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// Strips one pair of brackets, so "[::1]" is read as "::1", and tries IPv4 before IPv6. Text with
// a zone, such as "fe80::1%eth0", is no literal for inet_pton and gives an empty result, which
// sends it to the resolver.
std::optional<SocketAddress> literal_address(std::string_view host, uint16_t port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string text(host);
  SocketAddress address;
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&address.storage, &v4, sizeof v4);
    address.length = sizeof v4;
    return address;
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&address.storage, &v6, sizeof v6);
    address.length = sizeof v6;
    return address;
  }
  return std::nullopt;
}

// Waits for the non-blocking connect on `fd` to finish, for at most `limit` in total.
ConnectOutcome wait_for_connect(int fd, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so interruptions and early wake-ups cannot stretch the total wait.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Rounds up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and end the wait
    // early. A limit of zero times out without polling.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ConnectOutcome::TimedOut;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ConnectOutcome::Failed;
    if (ready == 0) continue;  // the loop's own clock decides when the time is up
    int error = 0;
    socklen_t length = sizeof error;
    // A socket becomes writable when the connect ends, whether well or badly; SO_ERROR holds the
    // actual result.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return ConnectOutcome::Failed;
    if (error == ECONNREFUSED) return ConnectOutcome::Refused;
    if (error != 0 || (waiting.revents & (POLLERR | POLLHUP))) return ConnectOutcome::Failed;
    return ConnectOutcome::Connected;
  }
}

}  // namespace

// Ports are stored in network byte order and turned back for printing. Any family other than
// AF_INET is read as IPv6.
std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

// Throws std::bad_optional_access when the text is not an address.
SocketAddress ipv4_address(std::string_view dotted, uint16_t port) {
  return literal_address(dotted, port).value();
}

Result<std::vector<SocketAddress>> resolve_host(std::string_view host, uint16_t port) {
  if (auto literal = literal_address(host, port)) return std::vector<SocketAddress>{*literal};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  // A numeric service makes the resolver put the port into each address it returns.
  const std::string service = std::to_string(port);
  const int status = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (status != 0) return failure(gai_strerror(status));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    // Copied out because the list is freed on return; the size check above keeps the copy within
    // the storage.
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

ConnectOutcome try_connect(const SocketAddress& address, std::chrono::milliseconds limit) {
  SocketHandle socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return ConnectOutcome::Failed;
  const auto* target = reinterpret_cast<const sockaddr*>(&address.storage);
  if (::connect(socket.get(), target, address.length) == 0) return ConnectOutcome::Connected;
  if (errno == ECONNREFUSED) return ConnectOutcome::Refused;
  // A connect interrupted by a signal goes on in the background, just like one in progress, so
  // both are waited for.
  if (errno != EINPROGRESS && errno != EINTR) return ConnectOutcome::Failed;
  return wait_for_connect(socket.get(), limit);
}

}  // namespace platform
