/*
 * Checks the application context built from the built-in asset table: names and versions, the
 * updater's settings and key, the window icon, and the assets, scripts and permissions it takes
 * over. The fixture builds the context through the direct call, and the last test compares that
 * call with the variant run on a thread. Many expectations are exact values or counts, so a change
 * to the program's configuration has to be repeated here.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <sodium.h>
#include "platform/shell/global_scripts.h"

#include <thread>

#include "context/asset_table.h"

namespace {

// The context is built anew for each test and is const, so no test can affect another.
class AppContextTest : public ::testing::Test {
 protected:
  const AppContext& context() const { return context_; }

 private:
  const AppContext context_ = build_app_context(built_in_asset_table());
};

TEST_F(AppContextTest, NamesVersionAndBundle) {
  EXPECT_EQ(context().product_name, "Lumivale");
  EXPECT_EQ(context().version, "0.1.2");
  EXPECT_EQ(context().identifier, "io.lumivale.desktop");
  EXPECT_EQ(context().frontend_folder, "../src");
  EXPECT_EQ(
      context().bundle.icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context().bundle.minimum_system_version, "10.13");
  EXPECT_FALSE(context().content_security_policy.has_value());
  EXPECT_TRUE(context().global_script_object);
}

TEST_F(AppContextTest, PackageInformation) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Lumivale");
  // The two empty parts at the end add nothing to the text, which is why the next line expects
  // exactly "0.1.2".
  EXPECT_EQ(package.version, (platform::SemanticVersion{0, 1, 2, {}, {}}));
  EXPECT_EQ(platform::to_string(package.version), "0.1.2");
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "Lumivale in the menu bar and the system tray");
  EXPECT_EQ(package.package_name, "lumivale-desktop");
}

TEST_F(AppContextTest, UpdaterIsTheOnlyComponentWithSettings) {
  ASSERT_EQ(context().component_settings.size(), 1u);
  const auto& updater = context().component_settings.at("updater");
  // The endpoint and the key are read from the settings and put back into the expected text below.
  // The comparison therefore proves the structure alone: a second endpoint, an extra member or
  // another order fails it, while a changed address or key does not. The endpoint's form is
  // checked separately afterwards.
  const auto& endpoint = updater.at("endpoints").at(0).get_ref<const std::string&>();
  const auto& pubkey = updater.at("pubkey").get_ref<const std::string&>();
  // Exact keys in their order, one endpoint, "windows" holding only the install mode.
  EXPECT_EQ(updater.dump(), R"({"endpoints":[")" + endpoint + R"("],"pubkey":")" + pubkey +
                                R"(","windows":{"installMode":"passive"}})");
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/desktop/latest.json")) << endpoint;
  // An opening brace would mark a placeholder left in the address.
  EXPECT_EQ(endpoint.find('{'), std::string::npos) << "nothing is filled in at run time";
}

TEST_F(AppContextTest, UpdateKeyIsABase64MinisignPublicKeyFile) {
  const auto& pubkey =
      context().component_settings.at("updater").at("pubkey").get_ref<const std::string&>();
  // Base64 turns four characters into at most three bytes, so 152 characters give at most 114
  // bytes. The buffer below, as long as the text, is always large enough and is cut to the real
  // size after decoding.
  ASSERT_EQ(pubkey.size(), 152u);
  std::string file(pubkey.size(), '\0');
  size_t size = 0;
  // With no end pointer passed, libsodium reports an error unless the whole text was consumed, so
  // a result of 0 also rules out trailing characters.
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                        pubkey.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  file.resize(size);
  // A comment line and a key line, each ended by a line feed.
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  ASSERT_TRUE(file.ends_with("\n"));
  // Takes what lies between the first line feed and the last character. For "ab\ncd\n" the size is
  // 6 and the first line feed is at 2, so the part starts at 3 and is 6 - 2 - 2 = 2 long: "cd".
  // The check after it makes sure that no third line was caught.
  const auto key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  EXPECT_EQ(key_line.find('\n'), std::string::npos);
  // The key line: "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  unsigned char key[64];
  size_t key_size = 0;
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &key_size,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  // 2 + 8 + 32 = 42 bytes, well inside the 64-byte buffer.
  EXPECT_EQ(key_size, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
}

TEST_F(AppContextTest, DefaultWindowIconIsTheMarkWithTransparentCorners) {
  const auto& icon = context().default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 * 32 pixels of four bytes each.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels lie row by row with alpha as the fourth byte. The pixel at x 31, y 16 has its alpha at
  // (16 * 32 + 31) * 4 + 3 = 2175.
  const auto alpha = [&](uint32_t x, uint32_t y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  // The rounded square leaves each corner's small triangle fully transparent.
  for (uint32_t d = 0; d < 3; ++d) {
    // The bound shrinks with each row: three pixels, then two, then one, so six per corner. The
    // four checks mirror the same offsets into the other corners through 31 - i and 31 - d.
    for (uint32_t i = 0; i + d < 3; ++i) {
      SCOPED_TRACE(testing::Message() << "corner offset " << i << "," << d);
      EXPECT_EQ(alpha(i, d), 0);
      EXPECT_EQ(alpha(31 - i, d), 0);
      EXPECT_EQ(alpha(i, 31 - d), 0);
      EXPECT_EQ(alpha(31 - i, 31 - d), 0);
    }
  }
  // The square itself is opaque: the edges' middles and the top-left tile.
  EXPECT_EQ(alpha(16, 0), 255);
  EXPECT_EQ(alpha(0, 16), 255);
  EXPECT_EQ(alpha(31, 16), 255);
  EXPECT_EQ(alpha(16, 31), 255);
  // Column 10 of row 12, at byte (12 * 32 + 10) * 4 = 1576. The color is checked by lower bounds,
  // so small changes of shade pass.
  const auto* tile = &icon.rgba[(12 * 32 + 10) * 4];  // inside the light top-left tile
  EXPECT_GT(tile[0], 0xe0);
  EXPECT_GT(tile[1], 0xd8);
  EXPECT_GT(tile[2], 0xc0);
}

TEST_F(AppContextTest, TakesOverTheAssetTableAndThePermissions) {
  const auto table = built_in_asset_table();
  // Equal sizes, together with every key of the table being found below, rule out extra entries in
  // the context.
  ASSERT_EQ(context().assets.entries.size(), table.entries.size());
  for (const auto& [key, stream] : table.entries) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(context().assets.entries.contains(key));
    // The context refers to the constant page data; nothing is copied.
    EXPECT_EQ(context().assets.entries.at(key).data(), stream.data());
  }
  EXPECT_EQ(context().assets.global_script_sources, table.global_script_sources);
  // Exact totals: adding or removing a component or a command changes them.
  EXPECT_EQ(context().permissions.manifests.size(), 16u);
  EXPECT_EQ(context().permissions.allowed_commands.size(), 101u);
  // The shell's script interface first, then one script per component.
  EXPECT_EQ(context().global_scripts, platform::global_scripts());
  EXPECT_EQ(context().global_scripts.size(), 6u);
}

TEST(BuildContextThread, BuildsTheSameContextOnItsOwnThread) {
  AppContext from_thread;
  // The result is written on the other thread and read only after the join, so it needs no lock.
  std::thread thread([&] { from_thread = build_context_thread(built_in_asset_table()); });
  thread.join();
  const auto direct = build_app_context(built_in_asset_table());
  EXPECT_EQ(from_thread.product_name, direct.product_name);
  EXPECT_EQ(from_thread.package.version, direct.package.version);
  EXPECT_EQ(from_thread.component_settings.at("updater"), direct.component_settings.at("updater"));
  EXPECT_EQ(from_thread.default_window_icon.rgba, direct.default_window_icon.rgba);
  // Permissions and assets are compared by their number only; their content is covered by the
  // fixture's tests.
  EXPECT_EQ(from_thread.permissions.allowed_commands.size(),
            direct.permissions.allowed_commands.size());
  EXPECT_EQ(from_thread.assets.entries.size(), direct.assets.entries.size());
}

}  // namespace
