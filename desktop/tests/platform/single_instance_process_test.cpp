// The single-instance service between real processes: the probe program claims the instance the
// way the program does, and these tests start, stop and kill it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/unique_fd.h"
#include "platform/single_instance/internal/message.h"
#include "platform/single_instance/single_instance.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumivale_test::ChildOptions;
using lumivale_test::ChildProcess;

// Upper limit for the waits on child processes, apart from the short silence check in the garbage
// test.
constexpr auto kPatience = 20s;

// Reverses the probe's hex(). "-" stands for an empty field, which would otherwise vanish when the
// line is split at whitespace; "612062" gives "a b".
std::string unhex(const std::string& text) {
  if (text == "-") return "";
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Splitting at whitespace works because the fields are hex, so spaces and line breaks inside an
// argument can't cut it. "launch 2f 61 -" gives the folder "/" and the arguments "a" and "".
platform::InstanceLaunch parse_launch_line(const std::string& line) {
  std::istringstream fields(line);
  std::string word;
  fields >> word;
  EXPECT_EQ(word, "launch");
  platform::InstanceLaunch launch;
  fields >> word;
  launch.working_folder = unhex(word);
  while (fields >> word) launch.args.push_back(unhex(word));
  return launch;
}

// The connection lives as long as the returned descriptor, so a caller's scope decides when the
// client hangs up.
platform::UniqueFd connect_to(const fs::path& path) {
  platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  return socket;
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed expectation instead of a SIGPIPE
// that would end the test program.
void send_bytes(int socket, std::string_view bytes) {
  EXPECT_EQ(::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Runs probes that share one identifier and one runtime folder, which is what makes them compete
// for the same instance. GoogleTest builds a new fixture for each test, so the folders and the
// identifier are not carried over.
class SingleInstanceProcesses : public testing::Test {
 protected:
  using Environment = std::map<std::string, std::optional<std::string>>;

  Environment default_environment() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()}};
  }

  // The identifier must directly follow the program path, because the probe claims the name in
  // argv[1]. An environment passed in replaces the default one as a whole and is not merged with
  // it.
  ChildProcess start(std::vector<std::string> args = {}, std::optional<fs::path> folder = {},
                     std::optional<Environment> environment = {}) {
    ChildOptions options;
    options.argv = {LUMIVALE_SINGLE_INSTANCE_PROBE, identifier_};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = environment.value_or(default_environment());
    options.working_folder = std::move(folder);
    return ChildProcess(options);
  }

  // The socket path the first instance reports once it listens.
  fs::path expect_ready(ChildProcess& probe) {
    // "ready " is six characters long, so the path starts at index 6. Without a line the result is
    // an empty path.
    auto line = probe.read_line(kPatience);
    EXPECT_TRUE(line && line->starts_with("ready ")) << line.value_or("(no line)");
    return line ? fs::path(line->substr(6)) : fs::path();
  }

  void expect_exit_code(ChildProcess& probe, int code) {
    auto exit_code = probe.wait_for_exit(kPatience);
    ASSERT_TRUE(exit_code) << "the probe did not end";
    EXPECT_EQ(*exit_code, code);
  }

  // Starts a later launch and checks that the first instance receives exactly it.
  void expect_handed_to(ChildProcess& first, const std::vector<std::string>& args,
                        const fs::path& folder) {
    // The second probe is waited for first: its exit code 0 says the launch was handed over, and
    // after that the first one has a line to print.
    ChildProcess second = start(args, folder);
    expect_exit_code(second, 0);
    auto line = first.read_line(kPatience);
    ASSERT_TRUE(line) << "the first instance saw no launch";
    platform::InstanceLaunch launch = parse_launch_line(*line);
    // A launch carries the whole command line, so the program path and the identifier come before
    // the test's own arguments.
    std::vector<std::string> expected = {LUMIVALE_SINGLE_INSTANCE_PROBE, identifier_};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(launch.args, expected);
    EXPECT_EQ(launch.working_folder, folder.string());
  }

  fs::path expected_socket() const { return runtime_.path() / identifier_ / "instance.sock"; }

  lumivale_test::TemporaryFolder runtime_;
  lumivale_test::TemporaryFolder work_;
  std::string identifier_ = lumivale_test::unique_name("lumivale-probe");
};

TEST_F(SingleInstanceProcesses, SecondLaunchEndsWithZeroAndTheFirstGetsItsArgumentsAndFolder) {
  ChildProcess first = start();
  EXPECT_EQ(expect_ready(first), expected_socket());
  // The subfolder must be open to its owner alone (0700), since it holds the socket.
  EXPECT_EQ(fs::status(runtime_.path() / identifier_).permissions(), fs::perms::owner_all);

  fs::path folder = work_.path() / "a folder with spaces";
  fs::create_directory(folder);
  // An empty argument, spaces, non-ASCII text and shell syntax must arrive unchanged; "$(not run)"
  // would come out differently if a shell stood in between.
  expect_handed_to(first, {"--flag", "two words", "", "ünïcode", "$(not run)"}, folder);
  expect_handed_to(first, {"again"}, work_.path());
}

TEST_F(SingleInstanceProcesses, CleanEndRemovesTheSocket) {
  ChildProcess first = start();
  fs::path socket = expect_ready(first);
  ASSERT_TRUE(fs::is_socket(socket));
  // End of input makes the probe's read loop stop; it then drops its guard, and that removes the
  // socket.
  first.close_input();
  expect_exit_code(first, 0);
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(SingleInstanceProcesses, SocketOfAKilledInstanceDoesNotStopTheNextStart) {
  ChildProcess crashed = start();
  fs::path socket = expect_ready(crashed);
  // SIGKILL can't be caught, so the guard's destructor doesn't run and the socket file stays on
  // disk.
  crashed.send_signal(SIGKILL);
  expect_exit_code(crashed, 128 + SIGKILL);
  ASSERT_TRUE(fs::is_socket(socket)) << "a killed instance leaves its socket behind";

  ChildProcess next = start();
  EXPECT_EQ(expect_ready(next), socket);
  expect_handed_to(next, {"after the crash"}, work_.path());
}

TEST_F(SingleInstanceProcesses, StartersRacingOverAStaleSocketElectOneInstance) {
  {
    // Leaves a stale socket behind, so the starters have to replace it while competing with one
    // another.
    ChildProcess crashed = start();
    expect_ready(crashed);
    crashed.send_signal(SIGKILL);
    expect_exit_code(crashed, 128 + SIGKILL);
  }
  constexpr int kStarters = 8;
  std::vector<ChildProcess> starters;
  // The eight starters are all launched before the first output is read, so their claims can
  // overlap.
  for (int i = 0; i < kStarters; ++i) starters.push_back(start({"starter" + std::to_string(i)}));

  // Exactly one becomes the instance; every other one hands over to it and ends with 0.
  std::vector<ChildProcess*> instances;
  int handed_over = 0;
  for (auto& starter : starters) {
    // A starter that hands over prints nothing, so its output ends when it exits.
    auto line = starter.read_line(kPatience);
    if (line && line->starts_with("ready ")) {
      // The pointers stay valid because starters no longer grows.
      instances.push_back(&starter);
    } else if (starter.wait_for_exit(kPatience) == 0) {
      ++handed_over;
    }
  }
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(handed_over, kStarters - 1);
  // The winner must report one launch for each of the seven others, so no handover is confirmed
  // and then lost.
  for (int i = 0; i < kStarters - 1; ++i) {
    auto launch = instances.front()->read_line(kPatience);
    ASSERT_TRUE(launch && launch->starts_with("launch ")) << launch.value_or("(no line)");
  }
}

TEST_F(SingleInstanceProcesses, GarbageHalfMessagesAndSilentClientsDoNotBreakTheListener) {
  ChildProcess first = start();
  fs::path socket = expect_ready(first);

  {
    auto garbage = connect_to(socket);
    send_bytes(garbage.get(), std::string(5000, '\x7f'));
  }
  {
    auto oversized = connect_to(socket);
    // The explicit length of 8 keeps the zero bytes. The header announces 0x10000000 bytes, far
    // above the 65536 cap.
    send_bytes(oversized.get(), std::string("LVI1\x10\x00\x00\x00", 8));
  }
  {
    auto message = platform::encode_launch_message({{"half"}, "/"});
    ASSERT_TRUE(message);
    auto half = connect_to(socket);
    // The whole message has 25 bytes, so 12 are sent: the header and the argument count, then a
    // hang-up.
    send_bytes(half.get(), message->substr(0, message->size() / 2));
  }
  auto silent = connect_to(socket);  // stays open while the real launch comes in

  expect_handed_to(first, {"real"}, work_.path());
  EXPECT_FALSE(first.read_line(50ms)) << "nothing but the real launch was reported";
}

TEST_F(SingleInstanceProcesses, FallsBackToAPrivateTmpFolderWithoutAUsableRuntimeFolder) {
  fs::path fallback = fs::path("/tmp") / (identifier_ + "-" + std::to_string(::geteuid()));
  // An existing regular file, used below as a runtime folder that can't hold subfolders.
  std::ofstream(work_.path() / "a-file") << "x";
  struct Case {
    std::string name;
    std::optional<std::string> runtime_folder;
  };
  const Case cases[] = {
      {"unset", std::nullopt},
      {"relative", "relative/run"},
      {"missing", (work_.path() / "missing").string()},
      {"a file", (work_.path() / "a-file").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional stands for a variable that is not set, as opposed to one with an unusable
    // value.
    Environment environment{{"XDG_RUNTIME_DIR", c.runtime_folder}};
    {
      ChildProcess first = start({}, {}, environment);
      EXPECT_EQ(expect_ready(first), fallback / "instance.sock");
      EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
      // The second launch must arrive at the same fallback path by itself, or it would become an
      // instance of its own and not end.
      ChildProcess second = start({"via tmp"}, work_.path(), environment);
      expect_exit_code(second, 0);
      auto line = first.read_line(kPatience);
      ASSERT_TRUE(line && line->starts_with("launch ")) << line.value_or("(no line)");
      first.close_input();
      expect_exit_code(first, 0);
    }
    // Lets the next case start without the folder, so that the probe has to create it with the
    // right permissions again.
    fs::remove_all(fallback);
  }
}

TEST_F(SingleInstanceProcesses, RefusesARuntimeSubfolderThatIsALink) {
  fs::path target = work_.path() / "elsewhere";
  fs::create_directory(target);
  // With owner-only permissions on the target, the link itself is what is left to refuse.
  fs::permissions(target, fs::perms::owner_all);
  fs::create_symlink(target, runtime_.path() / identifier_);

  ChildProcess probe = start();
  // The probe ends with 3 when its claim fails.
  expect_exit_code(probe, 3);
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
