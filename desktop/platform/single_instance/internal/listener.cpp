#include "platform/single_instance/internal/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/single_instance/internal/message.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Only this user's processes can connect, so this only bounds what a confused client costs.
constexpr std::size_t kMaxPendingConnections = 16;
// After a failed accept (out of descriptors, say) the socket stays readable; wait before retrying.
constexpr std::chrono::milliseconds kAcceptPause{100};

struct PendingConnection {
  UniqueFd socket;
  std::string received;
  std::optional<std::size_t> payload_bytes;  // known once the header has arrived
  Clock::time_point deadline;

  std::size_t expected_bytes() const { return kLaunchHeaderBytes + payload_bytes.value_or(0); }
};

enum class ReadState { waiting, complete, broken };

bool peer_is_this_user(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::geteuid();
}

// Takes the header once its 8 bytes are in; tells whether the message is now complete.
ReadState after_bytes_arrived(PendingConnection& connection) {
  if (!connection.payload_bytes && connection.received.size() == kLaunchHeaderBytes) {
    auto payload_bytes = decode_launch_header(connection.received);
    if (!payload_bytes) return ReadState::broken;
    connection.payload_bytes = *payload_bytes;
    connection.received.reserve(connection.expected_bytes());
  }
  if (connection.payload_bytes && connection.received.size() == connection.expected_bytes()) {
    return ReadState::complete;
  }
  return ReadState::waiting;
}

// Reads what the socket has, never more than the message announces.
ReadState read_available(PendingConnection& connection) {
  char buffer[16 * 1024];
  for (;;) {
    std::size_t wanted = connection.expected_bytes() - connection.received.size();
    ssize_t count =
        ::recv(connection.socket.get(), buffer, std::min(wanted, sizeof buffer), MSG_DONTWAIT);
    if (count > 0) {
      connection.received.append(buffer, static_cast<std::size_t>(count));
      ReadState state = after_bytes_arrived(connection);
      if (state != ReadState::waiting) return state;
      continue;
    }
    if (count == 0) return ReadState::broken;  // closed before the message was whole
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadState::waiting;
    return ReadState::broken;
  }
}

void confirm_launch(int socket) {
  // Best effort: the launch has been taken either way, the confirmation only lets it exit.
  [[maybe_unused]] ssize_t sent = ::send(socket, &kLaunchAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int milliseconds_until(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - now);
  return static_cast<int>(std::min<std::int64_t>(wait.count(), 60'000));
}

// The state of one run of the accept loop.
class ListenerLoop {
 public:
  ListenerLoop(int listening_socket, int stop_event,
               std::shared_ptr<const SecondInstanceCallback> on_second_instance,
               const TaskExecutor& executor, std::chrono::milliseconds message_timeout)
      : listening_socket_(listening_socket),
        stop_event_(stop_event),
        on_second_instance_(std::move(on_second_instance)),
        executor_(executor),
        message_timeout_(message_timeout) {}

  void run() {
    for (;;) {
      // One instant for both, so that a pause of accepting cannot end between them unwatched.
      auto now = Clock::now();
      std::vector<pollfd> watched = watched_descriptors(now);
      int ready = ::poll(watched.data(), watched.size(), poll_timeout(now));
      if (ready < 0 && errno != EINTR) return;
      if (watched[0].revents != 0) return;  // asked to stop
      if (ready > 0) serve(watched);
      drop_expired();
    }
  }

 private:
  bool accepting(Clock::time_point now) const { return now >= accept_paused_until_; }

  std::vector<pollfd> watched_descriptors(Clock::time_point now) const {
    std::vector<pollfd> watched;
    watched.push_back({stop_event_, POLLIN, 0});
    // A negative descriptor is skipped by poll; it keeps the indexes fixed while accept pauses.
    watched.push_back({accepting(now) ? listening_socket_ : -1, POLLIN, 0});
    for (const auto& connection : pending_) {
      watched.push_back({connection.socket.get(), POLLIN, 0});
    }
    return watched;
  }

  int poll_timeout(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    if (!accepting(now)) next = accept_paused_until_;
    for (const auto& connection : pending_) {
      if (!next || connection.deadline < *next) next = connection.deadline;
    }
    return next ? milliseconds_until(*next, now) : -1;
  }

  void serve(const std::vector<pollfd>& watched) {
    // Pending connections first: accepting may evict some and shift the indexes.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (watched[i + 2].revents != 0 && serve_connection(pending_[i])) pending_[i].socket.reset();
    }
    std::erase_if(pending_, [](const PendingConnection& connection) { return !connection.socket; });
    if (watched[1].revents != 0) accept_all();
  }

  // True when the connection is done with, for good or bad.
  bool serve_connection(PendingConnection& connection) {
    switch (read_available(connection)) {
      case ReadState::waiting:
        return false;
      case ReadState::broken:
        return true;
      case ReadState::complete:
        take_launch(connection);
        return true;
    }
    return true;
  }

  void take_launch(PendingConnection& connection) {
    auto launch =
        decode_launch_payload(std::string_view(connection.received).substr(kLaunchHeaderBytes));
    if (!launch) return;
    if (post(std::move(*launch))) confirm_launch(connection.socket.get());
  }

  bool post(InstanceLaunch launch) {
    auto callback = on_second_instance_;
    try {
      executor_([callback, launch = std::move(launch)]() mutable {
        (*callback)(std::move(launch.args), std::move(launch.working_folder));
      });
      return true;
    } catch (...) {
      // An executor that cannot take the task loses this one launch, not the listener.
      return false;
    }
  }

  void accept_all() {
    for (;;) {
      int socket = ::accept4(listening_socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (socket < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          accept_paused_until_ = Clock::now() + kAcceptPause;
        }
        return;
      }
      UniqueFd connection(socket);
      if (!peer_is_this_user(connection.get())) continue;  // closed at once
      if (pending_.size() == kMaxPendingConnections) pending_.pop_front();
      pending_.push_back(
          {std::move(connection), {}, std::nullopt, Clock::now() + message_timeout_});
    }
  }

  void drop_expired() {
    auto now = Clock::now();
    std::erase_if(pending_, [now](const PendingConnection& connection) {
      return connection.deadline <= now;
    });
  }

  int listening_socket_;
  int stop_event_;
  std::shared_ptr<const SecondInstanceCallback> on_second_instance_;
  const TaskExecutor& executor_;
  std::chrono::milliseconds message_timeout_;
  std::deque<PendingConnection> pending_;
  Clock::time_point accept_paused_until_{};
};

}  // namespace

Result<std::unique_ptr<InstanceListener>> InstanceListener::start(
    UniqueFd listening_socket, SecondInstanceCallback on_second_instance, TaskExecutor executor,
    std::chrono::milliseconds message_timeout) {
  // Accepting drains the backlog until it would block, so the socket itself must not block.
  int flags = ::fcntl(listening_socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listening_socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return failure(std::string("cannot prepare the listening socket: ") + std::strerror(errno));
  }
  UniqueFd stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_event) return failure(std::string("cannot create an event: ") + std::strerror(errno));
  auto listener = std::make_unique<InstanceListener>(
      std::move(listening_socket), std::move(stop_event), std::move(on_second_instance),
      std::move(executor), message_timeout);
  try {
    listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return failure(std::string("cannot start the instance listener: ") + error.what());
  }
  return listener;
}

InstanceListener::InstanceListener(UniqueFd listening_socket, UniqueFd stop_event,
                                   SecondInstanceCallback on_second_instance, TaskExecutor executor,
                                   std::chrono::milliseconds message_timeout)
    : listening_socket_(std::move(listening_socket)),
      stop_event_(std::move(stop_event)),
      on_second_instance_(
          std::make_shared<const SecondInstanceCallback>(std::move(on_second_instance))),
      executor_(std::move(executor)),
      message_timeout_(message_timeout) {}

InstanceListener::~InstanceListener() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(stop_event_.get(), &one, sizeof one);
  thread_.join();
}

void InstanceListener::run() {
  ListenerLoop(listening_socket_.get(), stop_event_.get(), on_second_instance_, executor_,
               message_timeout_)
      .run();
}

}  // namespace platform
