#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "command_dispatcher.h"
#include "program_fixture.h"
#include "server_address.h"

namespace {

using program_test::ProgramTest;

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackServer() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

class SaveServer : public ProgramTest {
 protected:
  void SetUp() override { create_panel(); }

  std::string settings_file() {
    std::ifstream file(data_.path() / "data" / "settings.json");
    return {std::istreambuf_iterator<char>(file), {}};
  }

  std::optional<std::string> server_in_state() {
    std::lock_guard guard(state().lock);
    if (!state().server) return std::nullopt;
    return origin_string(*state().server);
  }
};

TEST_F(SaveServer, StoresTheOriginAndShowsTheDashboard) {
  LoopbackServer server;
  const std::string port = std::to_string(server.port());
  auto answer =
      platform::fake::call_command(app_, "save_server", {{"url", " 127.0.0.1:" + port + "/ "}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, "http://127.0.0.1:" + port);
  EXPECT_EQ(server_in_state(), "http://127.0.0.1:" + port);
  EXPECT_EQ(nlohmann::json::parse(settings_file())["server"], "http://127.0.0.1:" + port);
  EXPECT_EQ(platform::fake::current_url(app_, "main"),
            "http://127.0.0.1:" + port + "/lumivale?app=1");
}

TEST_F(SaveServer, FailuresChangeNothing) {
  const std::string closed = std::to_string(LoopbackServer().port());
  const std::pair<const char*, std::string> cases[] = {
      {"invalid", "   "},
      {"invalid", "ftp://host"},
      {"invalid", "host/x?u=ws://y"},
      {"unreachable", "127.0.0.1:" + closed},
  };
  for (const auto& [failure, typed] : cases) {
    SCOPED_TRACE(typed);
    platform::fake::clear_operations(app_);
    auto answer = platform::fake::call_command(app_, "save_server", {{"url", typed}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, failure);
    EXPECT_FALSE(server_in_state());
    EXPECT_TRUE(settings_file().empty());
    EXPECT_TRUE(requests().empty());
  }
}

TEST_F(SaveServer, AStoreThatCannotBeOpenedStillSavesTheServerInMemory) {
  LoopbackServer server;
  platform::fake::fail(app_, "settings_store settings.json");
  auto answer = platform::fake::call_command(
      app_, "save_server", {{"url", "127.0.0.1:" + std::to_string(server.port())}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(server_in_state());
  EXPECT_TRUE(settings_file().empty());
}

}  // namespace
