/*
 * Decides whether this process becomes the first instance or passes its launch to the one already
 * running. The claim takes a file lock beside the socket path and then tries to bind the socket.
 * If the bind succeeds, it starts the listener and returns a guard; if the path is taken, it
 * connects, sends the encoded launch and waits for the confirming byte. A socket file nobody
 * listens on is removed and the bind is tried again. The guard's State takes the same lock when it
 * is destroyed, so that removing the socket file and claiming it do not overlap.
 */
#include "platform/single_instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/base/app_identifier.h"
#include "platform/base/unique_fd.h"
#include "platform/single_instance/internal/listener.h"
#include "platform/single_instance/internal/message.h"
#include "platform/single_instance/internal/private_folder.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Once this many connections wait to be accepted, further launches block in connect until their
// send timeout runs out.
constexpr int kListenBacklog = 16;
// Two starters that find a stale socket at once would both remove it; the lock lets one decide.
constexpr std::chrono::milliseconds kClaimLockTimeout{5000};
// flock has no timeout of its own, so acquire polls: 5000 ms in steps of 10 ms gives at most about
// 500 tries.
constexpr std::chrono::milliseconds kClaimLockRetry{10};
// A socket file that keeps appearing and vanishing under us is not worth more rounds.
constexpr int kClaimAttempts = 4;

std::string system_error_text(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// What stands at a path, for a message that tells the user what to remove.
std::string kind_of_file(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return "a regular file";
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a folder";
  return "a special file";
}

std::string remove_hint(const fs::path& path) {
  return "; remove " + path.string() + " and start the program again";
}

// Holds an exclusive flock on "<socket>.lock" for the time of a claim or a removal.
class ClaimLock {
 public:
  // The suffix is added to the file name, so "instance.sock" is guarded by "instance.sock.lock".
  // The lock file stays on disk after use; were it removed, two starters could each lock a
  // different file of the same name.
  static Result<ClaimLock> acquire(const fs::path& socket_path) {
    fs::path lock_path = socket_path;
    lock_path += ".lock";
    // O_CLOEXEC matters for the lock itself: a program started from here would otherwise inherit
    // the descriptor and keep the lock held. O_NOFOLLOW makes the open fail on a symbolic link,
    // which the lstat below then names.
    UniqueFd file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) {
      // Saved at once because the lstat below may overwrite errno.
      const int error = errno;
      struct stat info {};
      if (::lstat(lock_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return failure(lock_path.string() + " is " + kind_of_file(info) + ", not a lock file" +
                       remove_hint(lock_path));
      }
      return failure(system_error_text("cannot open " + lock_path.string(), error));
    }
    auto give_up_at = Clock::now() + kClaimLockTimeout;
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      // A lock held elsewhere and an interrupted call both lead to another try; other errors end
      // the wait at once.
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return failure(system_error_text("cannot lock " + lock_path.string(), errno));
      }
      if (Clock::now() >= give_up_at) {
        return failure("another start of the program holds " + lock_path.string());
      }
      std::this_thread::sleep_for(kClaimLockRetry);
    }
    return ClaimLock(std::move(file));
  }

 private:
  explicit ClaimLock(UniqueFd file) : file_(std::move(file)) {}
  UniqueFd file_;  // closing it releases the lock
};

Result<sockaddr_un> unix_address(const fs::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  // The path needs room for its terminating zero byte. Where sun_path has 108 bytes, as on Linux,
  // a path of 107 bytes fits and one of 108 is refused.
  if (text.empty() || text.size() >= sizeof address.sun_path) {
    return failure("the socket path " + text + " is too long for a Unix socket (at most " +
                   std::to_string(sizeof address.sun_path - 1) + " bytes)");
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

Result<UniqueFd> new_unix_socket() {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return failure(system_error_text("cannot create a Unix socket", errno));
  return socket;
}

struct SocketIdentity {
  dev_t device;
  ino_t inode;
};

// Device and inode together tell this socket file from a later one at the same path. Gives nothing
// when the path is missing or holds something other than a socket; a symbolic link is not
// followed.
std::optional<SocketIdentity> socket_file_identity(const fs::path& socket_path) {
  struct stat info {};
  if (::lstat(socket_path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return SocketIdentity{info.st_dev, info.st_ino};
}

// The listening socket, or nothing when another socket file holds the path.
Result<std::optional<UniqueFd>> bind_listening_socket(const sockaddr_un& address) {
  auto socket = new_unix_socket();
  if (!socket) return failure(std::move(socket).error());
  // bind creates the socket file, and it reports EADDRINUSE for whatever file already stands
  // there, even a socket whose owner has died. The caller has to find out which case it is.
  if (::bind(socket->get(), as_sockaddr(address), sizeof address) != 0) {
    if (errno == EADDRINUSE) return std::optional<UniqueFd>();
    return failure(system_error_text(std::string("cannot bind ") + address.sun_path, errno));
  }
  // The mode is narrowed before listen, so no connection can be accepted while the file still has
  // the mode that the umask gave it.
  if (::chmod(address.sun_path, 0600) != 0 || ::listen(socket->get(), kListenBacklog) != 0) {
    int error = errno;
    ::unlink(address.sun_path);
    return failure(system_error_text(std::string("cannot listen on ") + address.sun_path, error));
  }
  return std::optional<UniqueFd>(std::move(*socket));
}

// What the claim loop does next depends on this: delivered ends the claim, nobody_listens removes
// the file before another round, and the other two just start another round. Errors that end the
// claim travel as a failed Result instead.
enum class Handover { delivered, nobody_listens, socket_vanished, closed_unanswered };

// Splits the time as timeval wants it: 1500 ms becomes 1 s and 500000 µs. The limit holds for each
// blocking call, not for the whole handover, and a zero value means waiting without limit.
void set_socket_timeouts(int socket, std::chrono::milliseconds timeout) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
  timeval value{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>(micros.count())};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

// send may take only part of the bytes, so the view shrinks until it is empty. MSG_NOSIGNAL turns
// a closed peer into an error return; without it SIGPIPE would by default end the process.
Status send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return failure(system_error_text("cannot send to the running instance", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Sends the message to whoever listens at the address and waits for its confirmation.
Result<Handover> hand_over(const sockaddr_un& address, std::string_view message,
                           std::chrono::milliseconds timeout) {
  auto socket = new_unix_socket();
  if (!socket) return failure(std::move(socket).error());
  set_socket_timeouts(socket->get(), timeout);
  while (::connect(socket->get(), as_sockaddr(address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    // The socket file exists but no process listens on it. This is the one answer that lets the
    // caller remove the file.
    if (errno == ECONNREFUSED) return Handover::nobody_listens;
    if (errno == ENOENT) return Handover::socket_vanished;
    if (errno == EAGAIN) return failure("the running instance does not accept connections");
    return failure(system_error_text("cannot reach the running instance", errno));
  }
  // A peer that closes while we write is handled like one that closes before confirming.
  if (!send_all(socket->get(), message)) return Handover::closed_unanswered;
  char answer = 0;
  // Only the accepting byte counts as delivered. An end of stream, a different byte or another
  // receive error falls through to closed_unanswered, while a timeout is a failure, because the
  // instance is still there and its place cannot be taken.
  for (;;) {
    ssize_t received = ::recv(socket->get(), &answer, 1, 0);
    if (received == 1 && answer == kLaunchAccepted) return Handover::delivered;
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return failure("the running instance did not confirm the launch in time");
    }
    return Handover::closed_unanswered;
  }
}

// An unset, empty or relative value counts as unusable, as does a folder of another user. The
// caller then falls back to /tmp instead of failing.
std::optional<fs::path> usable_runtime_folder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  struct stat info {};
  if (::stat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  if (::access(value, W_OK | X_OK) != 0) return std::nullopt;
  return fs::path(value);
}

Result<std::string> read_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return failure("cannot read /proc/self/cmdline");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each argument ends with a zero byte: "app\0\0-x\0" gives "app", "" and "-x", so empty arguments
// survive. A last part without its zero byte is kept too, and empty input gives an empty list.
std::vector<std::string> split_at_nul(std::string_view bytes) {
  std::vector<std::string> parts;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    parts.emplace_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

struct InstanceGuard::State {
  State(fs::path socket_path, SocketIdentity identity, std::unique_ptr<InstanceListener> listener)
      : socket_path(std::move(socket_path)), identity(identity), listener(std::move(listener)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  fs::path socket_path;
  SocketIdentity identity;
  std::unique_ptr<InstanceListener> listener;

  ~State() {
    listener.reset();  // stops serving before the file goes
    // Held until the destructor ends, so no starter can replace the file between the comparison
    // and the unlink. Waiting for it can delay the destruction by up to kClaimLockTimeout.
    auto lock = ClaimLock::acquire(socket_path);
    // Remove only our own socket: after a crash-and-restart race it may be a successor's.
    auto current = socket_file_identity(socket_path);
    if (current && current->device == identity.device && current->inode == identity.inode) {
      ::unlink(socket_path.c_str());
    }
  }
};

// The special members are defined in this file because destroying the unique_ptr needs the
// complete State, which the header only declares.
InstanceGuard::InstanceGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
// Assigning over a guard that holds a claim destroys its old State, which stops that listener and
// removes its socket file.
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;
InstanceGuard::~InstanceGuard() = default;

// Must not be called on a guard that has been moved from, since its state_ is null.
const fs::path& InstanceGuard::socket_path() const {
  return state_->socket_path;
}

Result<InstanceLaunch> current_launch() {
  auto command_line = read_command_line();
  if (!command_line) return failure(std::move(command_line).error());
  std::error_code error;
  fs::path folder = fs::current_path(error);
  if (error) return failure("cannot read the working folder: " + error.message());
  return InstanceLaunch{split_at_nul(*command_line), folder.string()};
}

// The identifier is checked before it becomes part of a path. The fallback adds the user id
// because /tmp is shared: with the identifier "demo" and user 1000 the folder is /tmp/demo-1000.
Result<fs::path> prepare_instance_socket_path(std::string_view identifier) {
  if (auto valid = check_app_identifier(identifier); !valid)
    return failure(std::move(valid).error());
  fs::path folder;
  if (auto runtime = usable_runtime_folder()) {
    folder = *runtime / identifier;
  } else {
    folder = fs::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::geteuid()));
  }
  if (auto ready = ensure_private_folder(folder); !ready) return failure(std::move(ready).error());
  return folder / "instance.sock";
}

Result<InstanceClaim> claim_single_instance(std::string_view identifier,
                                            const InstanceLaunch& launch,
                                            SecondInstanceCallback on_second_instance,
                                            TaskExecutor executor,
                                            const SingleInstanceSettings& settings) {
  auto socket_path = prepare_instance_socket_path(identifier);
  if (!socket_path) return failure(std::move(socket_path).error());
  return claim_single_instance_at(*socket_path, launch, std::move(on_second_instance),
                                  std::move(executor), settings);
}

Result<InstanceClaim> claim_single_instance_at(const fs::path& socket_path,
                                               const InstanceLaunch& launch,
                                               SecondInstanceCallback on_second_instance,
                                               TaskExecutor executor,
                                               const SingleInstanceSettings& settings) {
  if (!on_second_instance || !executor) {
    return failure("the single-instance claim needs a callback and an executor");
  }
  auto address = unix_address(socket_path);
  if (!address) return failure(std::move(address).error());
  // Encoded before the lock is taken, so a launch that is too large fails without touching the
  // disk, even if this process would have become the first instance.
  auto message = encode_launch_message(launch);
  if (!message) return failure(std::move(message).error());
  // Stays locked until the function returns, through the handover and the start of the listener as
  // well. Other starters wait for it in acquire.
  auto lock = ClaimLock::acquire(socket_path);
  if (!lock) return failure(std::move(lock).error());

  // A stale socket normally takes two rounds: the first is refused and removes the file, the
  // second binds. An instance that is shutting down may first close the connection unanswered and
  // refuse the next one.
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto bound = bind_listening_socket(*address);
    if (!bound) return failure(std::move(bound).error());
    if (*bound) {
      auto identity = socket_file_identity(socket_path);
      if (!identity) return failure("the socket " + socket_path.string() + " vanished at once");
      // The callback and executor are moved inside the loop, which works because every path
      // through this branch returns; a later round never meets the emptied objects.
      auto listener = InstanceListener::start(std::move(**bound), std::move(on_second_instance),
                                              std::move(executor), settings.message_timeout);
      if (!listener) {
        ::unlink(socket_path.c_str());
        return failure(std::move(listener).error());
      }
      return InstanceGuard(
          std::make_unique<InstanceGuard::State>(socket_path, *identity, std::move(*listener)));
    }

    struct stat info {};
    // Must come before the handover: on Linux, connecting to a file that is not a socket is also
    // refused, and the file would then be removed as a stale socket. If the path is already gone,
    // hand_over reports socket_vanished.
    if (::lstat(socket_path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      return failure(socket_path.string() + " is " + kind_of_file(info) + ", not a socket" +
                     remove_hint(socket_path));
    }
    auto handover = hand_over(*address, *message, settings.handover_timeout);
    if (!handover) return failure(std::move(handover).error());
    switch (*handover) {
      case Handover::delivered:
        return HandedOver{};
      case Handover::nobody_listens:
        // Left behind by an instance that crashed; the lock keeps other starters out meanwhile.
        ::unlink(socket_path.c_str());
        break;
      case Handover::socket_vanished:
      case Handover::closed_unanswered:
        // The running instance is going away; try again to take its place.
        break;
    }
  }
  // Reached after kClaimAttempts rounds in which the path could neither be bound nor the launch
  // delivered.
  return failure("could not claim " + socket_path.string() +
                 ": the running instance neither answers nor goes away");
}

}  // namespace platform
