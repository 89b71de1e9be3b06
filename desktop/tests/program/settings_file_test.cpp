#include "settings_file.h"

#include <fstream>

#include "program_fixture.h"
#include "server_address.h"

namespace {

struct Loaded {
  std::optional<std::string> server;
  WindowSize size;
  double opacity;
};

class SettingsFile : public ::testing::Test {
 protected:
  Loaded load(const std::string& content) {
    const auto folder = data_.path() / std::to_string(count_++);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << content;
    auto store =
        platform::open_settings_store(folder, "settings.json", std::chrono::milliseconds(100))
            .value();
    auto server = stored_server(*store);
    return {server ? std::optional(origin_string(*server)) : std::nullopt, stored_size(*store),
            stored_opacity(*store)};
  }
  program_test::TemporaryFolder data_;
  int count_ = 0;
};

TEST_F(SettingsFile, AcceptedAndRefusedForms) {
  struct Case {
    const char* content;
    std::optional<std::string> server;
    WindowSize size;
    double opacity;
  };
  const Case cases[] = {
      {"", std::nullopt, WindowSize::Compact, 1.0},
      {"not json", std::nullopt, WindowSize::Compact, 1.0},
      {"[1,2]", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"server":"http://192.168.1.20:8123","size":"full","opacity":2})",
       "http://192.168.1.20:8123", WindowSize::Wide, 1.0},
      {R"({"opacity":0.2})", std::nullopt, WindowSize::Compact, 0.5},
      {R"({"opacity":"0.8"})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"opacity":1})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"opacity":-3})", std::nullopt, WindowSize::Compact, 0.5},
      {R"({"opacity":0.85})", std::nullopt, WindowSize::Compact, 0.85},
      {R"({"size":{"wide":null}})", std::nullopt, WindowSize::Wide, 1.0},
      {R"({"size":{"wide":1}})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"size":{}})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"size":{"wide":null,"compact":null}})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"size":"Wide"})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"size":1})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"size":"wide"})", std::nullopt, WindowSize::Wide, 1.0},
      {R"({"server":8123})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"server":""})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"server":"ftp://host"})", std::nullopt, WindowSize::Compact, 1.0},
      {R"({"server":"HTTPS://Ha.Example:443/x"})", "https://ha.example", WindowSize::Compact, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto loaded = load(c.content);
    EXPECT_EQ(loaded.server, c.server);
    EXPECT_EQ(loaded.size, c.size);
    EXPECT_EQ(loaded.opacity, c.opacity);
  }
}

TEST(WindowSizeText, ReadAndWritten) {
  EXPECT_EQ(window_size_text(WindowSize::Compact), "compact");
  EXPECT_EQ(window_size_text(WindowSize::Wide), "wide");
  EXPECT_EQ(window_size_from_text("full"), WindowSize::Wide);
  auto refused = window_size_from_text("Compact");
  ASSERT_FALSE(refused);
  for (const char* accepted : {"Compact", "compact", "full", "wide"}) {
    EXPECT_NE(refused.error().find(accepted), std::string::npos) << accepted;
  }
}

}  // namespace
