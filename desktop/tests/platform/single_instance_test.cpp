/*
 * Tests claiming, handover and the listener inside one process. The fixture's claim() works on a
 * single socket path: the first call gives an InstanceGuard that listens, and later calls give
 * HandedOver once the listener has confirmed. The listener passes a task to the executor, here a
 * queue, and a launch reaches received_ when the test runs that task. RawClient bypasses claiming
 * to send broken, slow or missing messages. A guard must stay alive for as long as a test expects
 * answers.
 */
#include "platform/single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/base/unique_fd.h"
#include "platform/single_instance/internal/message.h"
#include "tests/support/child_process.h"
#include "tests/support/task_queue.h"
#include "tests/support/temporary_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr auto kPatience = 10s;  // generous: only a broken listener makes a test wait this long

// The zeroed structure and the copy of at most size - 1 bytes keep the path NUL-terminated.
sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A hand-made client that speaks to the listener byte by byte.
class RawClient {
 public:
  explicit RawClient(const fs::path& path) : socket_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address = address_of(path);
    // Throws because GoogleTest's ASSERT macros return from the function and can't be used in a
    // constructor.
    if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed: "s + std::strerror(errno));
    }
    // Limits recv, so a listener that neither answers nor hangs up shows as "timeout" instead of
    // blocking the test for good.
    timeval patience{std::chrono::seconds(kPatience).count(), 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  // A failed ASSERT ends this method but not the calling test, which goes on to its next
  // statement.
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Closes the sending direction alone: the listener sees the end of the data, and answer() can
  // still read from the connection.
  void finish_sending() { ::shutdown(socket_.get(), SHUT_WR); }

  // "closed" when the listener hung up, "accepted" on its confirmation, "timeout" otherwise.
  std::string answer() {
    char byte = 0;
    ssize_t received = ::recv(socket_.get(), &byte, 1, 0);
    // A hang-up with our bytes still unread arrives as a reset.
    if (received == 0 || (received < 0 && errno == ECONNRESET)) return "closed";
    if (received == 1 && byte == kLaunchAccepted) return "accepted";
    if (received < 0 && errno == EAGAIN) return "timeout";
    return "unexpected";
  }

 private:
  UniqueFd socket_;
};

// Guards are locals of the test bodies, so they end before the queue, the mutex and the list that
// the listener's callback and executor refer to.
class SingleInstance : public testing::Test {
 protected:
  fs::path socket_path() const { return folder_.path() / "instance.sock"; }

  Result<InstanceClaim> claim(const InstanceLaunch& launch,
                              const SingleInstanceSettings& settings = {}) {
    return claim_single_instance_at(
        socket_path(), launch,
        [this](std::vector<std::string> args, std::string folder) {
          // Locked because the callback runs on whichever thread runs the task, while the test
          // reads the list.
          std::lock_guard lock(mutex_);
          received_.push_back({std::move(args), std::move(folder)});
        },
        tasks_.executor(), settings);
  }

  // Throws instead of asserting since it has to return a guard. Moving the guard out of the result
  // hands the listener's lifetime to the caller.
  InstanceGuard claim_first(const SingleInstanceSettings& settings = {}) {
    auto result = claim({{"first"}, "/"}, settings);
    if (!result) throw std::runtime_error(result.error());
    if (!std::holds_alternative<InstanceGuard>(*result)) throw std::runtime_error("not first");
    return std::move(std::get<InstanceGuard>(*result));
  }

  void expect_handed_over(const InstanceLaunch& launch) {
    auto result = claim(launch);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*result));
  }

  // Runs the next posted task here and gives what the callback received.
  std::optional<InstanceLaunch> run_next_task() {
    // Waits for the listener's post, then runs the callback on the test's thread. An empty result
    // means that no task came in time or that the callback stored nothing.
    auto task = tasks_.wait_for_task(kPatience);
    if (!task) return std::nullopt;
    (*task)();
    std::lock_guard lock(mutex_);
    if (received_.empty()) return std::nullopt;
    // Takes the newest launch and clears the list, so a later call can't return an old one.
    InstanceLaunch launch = received_.back();
    received_.clear();
    return launch;
  }

  std::size_t callbacks_run() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

  lumivale_test::TemporaryFolder folder_;
  lumivale_test::TaskQueue tasks_;
  std::mutex mutex_;
  std::vector<InstanceLaunch> received_;
};

TEST_F(SingleInstance, LaterLaunchIsHandedToTheFirstThroughTheExecutor) {
  std::thread::id executor_thread;
  auto first = claim_single_instance_at(
      socket_path(), {{"first"}, "/"},
      [this](std::vector<std::string> args, std::string folder) {
        std::lock_guard lock(mutex_);
        received_.push_back({std::move(args), std::move(folder)});
      },
      [&](std::function<void()> task) {
        // Records which thread calls the executor, to be compared with the test's own thread
        // below.
        executor_thread = std::this_thread::get_id();
        tasks_.post(std::move(task));
      });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<InstanceGuard>(*first));
  EXPECT_EQ(std::get<InstanceGuard>(*first).socket_path(), socket_path());

  const InstanceLaunch second{{"/opt/prog", "", "two words", "\xff\xfe"}, "/some/where else"};
  expect_handed_over(second);

  // The listener posted the callback and did not run it itself.
  auto task = tasks_.wait_for_task(kPatience);
  ASSERT_TRUE(task);
  // The handover is already confirmed here although the callback has not run: confirmation follows
  // the post, not the callback.
  EXPECT_EQ(callbacks_run(), 0u);
  EXPECT_NE(executor_thread, std::this_thread::get_id());
  (*task)();
  ASSERT_EQ(callbacks_run(), 1u);
  EXPECT_EQ(received_[0].args, second.args);
  EXPECT_EQ(received_[0].working_folder, second.working_folder);
}

TEST_F(SingleInstance, EveryLaterLaunchArrivesInTurn) {
  InstanceGuard first = claim_first();
  for (std::string name : {"a", "b", "c"}) {
    expect_handed_over({{name}, "/" + name});
    // Runs the task before the next launch is made, so every round checks its own arguments and
    // folder.
    auto launch = run_next_task();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, std::vector<std::string>{name});
    EXPECT_EQ(launch->working_folder, "/" + name);
  }
}

TEST_F(SingleInstance, EndingTheFirstRemovesTheSocketAndFreesTheName) {
  {
    // The inner scope ends the guard, whose destructor must remove the socket before the next
    // claim.
    InstanceGuard first = claim_first();
    EXPECT_TRUE(fs::is_socket(socket_path()));
  }
  EXPECT_FALSE(fs::exists(socket_path()));
  // Gives a guard and not a handover, as nobody listens under this path any more.
  auto again = claim({{"again"}, "/"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<InstanceGuard>(*again));
}

TEST_F(SingleInstance, MovedGuardKeepsServing) {
  InstanceGuard first = claim_first();
  // The guard changes its address while the listener is running, so serving must not depend on
  // where the guard object lives.
  InstanceGuard moved = std::move(first);
  expect_handed_over({{"after move"}, "/"});
  EXPECT_TRUE(run_next_task());
}

TEST_F(SingleInstance, SocketLeftByADeadInstanceIsTakenOver) {
  {
    // Bound but never listening: what a crashed instance leaves behind.
    UniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address = address_of(socket_path());
    // bind creates the socket file, and closing the descriptor does not delete it. Connecting to
    // it is then refused, as with a dead instance.
    ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::is_socket(socket_path()));
  InstanceGuard first = claim_first();
  expect_handed_over({{"next"}, "/"});
  EXPECT_TRUE(run_next_task());
}

TEST_F(SingleInstance, RefusesAPathThatIsNotASocket) {
  // A live instance at another path, target of the link below. Its callback does nothing, but a
  // launch that got through would still show as a task in the shared queue.
  lumivale_test::TemporaryFolder elsewhere;
  auto other = claim_single_instance_at(
      elsewhere.path() / "instance.sock", {{"other"}, "/"}, [](auto, auto) {}, tasks_.executor());
  ASSERT_TRUE(other && std::holds_alternative<InstanceGuard>(*other));

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "keep me"; }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"symbolic link to a live socket",
       [&](const fs::path& p) { fs::create_symlink(elsewhere.path() / "instance.sock", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(socket_path());
    auto result = claim({{"x"}, "/"});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("not a socket"), std::string::npos) << result.error();
    // symlink_status looks at the link itself, so the check proves that the refused claim left the
    // entry in place and not merely its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket_path())));
    // Frees the path for the next case; for the link this removes the link and not the live
    // socket.
    fs::remove(socket_path());
  }
  EXPECT_EQ(tasks_.size(), 0u);  // nothing reached the instance behind the link
}

TEST_F(SingleInstance, RefusesWhatCannotWork) {
  // A Unix socket address holds 108 path bytes on Linux, fewer than the 120 characters of the file
  // name alone.
  auto too_long = claim_single_instance_at(
      folder_.path() / std::string(120, 'x'), {{"x"}, "/"}, [](auto, auto) {}, tasks_.executor());
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("too long"), std::string::npos) << too_long.error();

  EXPECT_FALSE(claim_single_instance_at(socket_path(), {{"x"}, "/"}, nullptr, tasks_.executor()));
  EXPECT_FALSE(claim_single_instance_at(
      socket_path(), {{"x"}, "/"}, [](auto, auto) {}, nullptr));

  // The argument fills the cap by itself; with 12 bytes of length fields and the one-byte folder
  // the payload would be 65549 bytes.
  auto huge = claim({{std::string(kMaxLaunchPayloadBytes, 'a')}, "/"});
  ASSERT_FALSE(huge);
  EXPECT_FALSE(fs::exists(socket_path())) << "a refused claim leaves no socket behind";
}

TEST_F(SingleInstance, BrokenMessagesAreDroppedAndTheListenerGoesOn) {
  InstanceGuard first = claim_first();
  auto valid = encode_launch_message({{"valid"}, "/"});
  ASSERT_TRUE(valid);
  // The header is valid and announces exactly the eight bytes that follow, so the refusal has to
  // come from the payload decoder, which meets an argument count of 0xffffffff.
  const std::string malformed_payload = "LVI1\x00\x00\x00\x08\xff\xff\xff\xff\x00\x00\x00\x00"s;

  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"half a header", valid->substr(0, 3)},
      {"header announcing too much", "LVI1\x7f\xff\xff\xff"s + std::string(100, 'a')},
      {"half a message", valid->substr(0, valid->size() - 2)},
      {"malformed payload", malformed_payload},
      {"empty payload", "LVI1\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(socket_path());
    client.send(c.bytes);
    // Tells the listener that the rest will not come. Without it, an incomplete message would stay
    // open until the listener's own timeout.
    client.finish_sending();
    EXPECT_EQ(client.answer(), "closed");
  }
  // None of the broken messages may have posted a task, even one that is dropped later.
  EXPECT_EQ(tasks_.size(), 0u);

  expect_handed_over({{"real"}, "/home"});
  auto launch = run_next_task();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, std::vector<std::string>{"real"});
}

TEST_F(SingleInstance, MessageInPiecesIsPutTogether) {
  InstanceGuard first = claim_first();
  auto message = encode_launch_message({{"slow", "writer"}, "/slow"});
  ASSERT_TRUE(message);
  RawClient client(socket_path());
  // Three-byte pieces cut through the 8-byte header and the length fields: 39 bytes arrive in 13
  // sends. The sending side stays open, so the listener has to recognise the end from the
  // announced length.
  for (std::size_t at = 0; at < message->size(); at += 3) {
    client.send(message->substr(at, 3));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(client.answer(), "accepted");
  auto launch = run_next_task();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"slow", "writer"}));
}

TEST_F(SingleInstance, SilentClientsNeitherBlockLaterLaunchesNorStayForever) {
  SingleInstanceSettings quick;
  // Far below the 10 s that RawClient waits, so a client the listener lets go reads "closed" and
  // not "timeout".
  quick.message_timeout = 200ms;
  InstanceGuard first = claim_first(quick);

  // More silent clients than the listener keeps: the oldest are let go, a real launch still fits.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<RawClient>(socket_path()));
  expect_handed_over({{"past the silent ones"}, "/"});
  EXPECT_TRUE(run_next_task());

  // Covers both ways out: clients dropped to make room and clients whose message time ran out.
  for (auto& client : silent) EXPECT_EQ(client->answer(), "closed");
}

TEST_F(SingleInstance, ExecutorFailureLosesOnlyThatAttempt) {
  // Atomic because the executor counts on the listener's thread while the test reads the value.
  std::atomic<int> calls = 0;
  auto first = claim_single_instance_at(
      socket_path(), {{"first"}, "/"}, [](auto, auto) {},
      [&](std::function<void()> task) {
        // The first call throws before anything is posted, the second one posts. That gives two
        // calls but a single task, so the retry doesn't deliver the launch twice.
        if (calls++ == 0) throw std::runtime_error("queue full");
        tasks_.post(std::move(task));
      });
  ASSERT_TRUE(first && std::holds_alternative<InstanceGuard>(*first));
  // The unconfirmed first attempt is retried by the later launch itself.
  expect_handed_over({{"second"}, "/"});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(tasks_.size(), 1u);
}

TEST_F(SingleInstance, ConnectionsOfOtherUsersAreDropped) {
  // Changing to another user needs root, so the test is skipped for ordinary users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  InstanceGuard first = claim_first();
  // Open the way on purpose so that only the peer check stands between.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  // Connecting needs write permission on the socket and search permission on its folder; with both
  // granted, file permissions no longer keep the other user out.
  ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);
  auto message = encode_launch_message({{"intruder"}, "/"});
  ASSERT_TRUE(message);
  sockaddr_un address = address_of(socket_path());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group changes before the user, because after setuid the process would lack the right to
  // change it. The child leaves through _exit, so it runs none of the destructors that would clean
  // up the parent's socket and folders.
  if (child == 0) {
    // Exit codes: 0 dropped, 1 confirmed, 2 could not become the other user or connect.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    [[maybe_unused]] ssize_t sent = ::send(socket, message->data(), message->size(), MSG_NOSIGNAL);
    // One received byte means the launch was confirmed; end of file or an error counts as dropped.
    char answer = 0;
    ::_exit(::recv(socket, &answer, 1, 0) == 1 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tasks_.size(), 0u);

  // The listener must still serve its own user after dropping the other one.
  expect_handed_over({{"own user"}, "/"});
  EXPECT_TRUE(run_next_task());
}

}  // namespace
}  // namespace platform
