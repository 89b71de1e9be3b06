/*
 * Fills one platform::Context from compile-time constants, the caller's asset table and the
 * permission data, and returns it by value. The update endpoint and key are checked while
 * compiling, but the version text is parsed only when a context is built, and one that does not
 * parse ends the process. build_context_thread is a thin entry point over build_app_context.
 * Nothing is kept between calls, so each call assembles its own context.
 */
#include "context/app_context.h"

#include <array>
#include <string>

#include "context/app_identity.h"
#include "context/default_window_icon.h"
#include "context/permission_declarations.h"
#include "platform/base/diagnostics.h"
#include "platform/shell/global_scripts.h"

namespace {

constexpr std::string_view kFrontendFolder = "../src";
// The size is written out: a sixth icon without a new size does not compile, while a removed one
// would leave an empty path that is still copied into the bundle's icons.
constexpr std::array<std::string_view, 5> kBundleIcons{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};
constexpr std::string_view kMinimumSystemVersion = "10.13";

constexpr std::string_view kPackageName = "lumivale-desktop";
constexpr std::string_view kDescription = "Lumivale in the menu bar and the system tray";

// Deployment values, replaceable when the program is built (LUMIVALE_UPDATE_ENDPOINT,
// LUMIVALE_UPDATE_PUBKEY and LUMIVALE_UPDATE_CA_FILE).
constexpr std::string_view kUpdateEndpoint = LUMIVALE_UPDATE_ENDPOINT;
constexpr std::string_view kUpdatePublicKey = LUMIVALE_UPDATE_PUBKEY;
// Empty: the system's certificates.
constexpr std::string_view kUpdateCaFile = LUMIVALE_UPDATE_CA_FILE;
// Both values can be replaced by the build, so a wrong scheme, path or key length stops
// compilation here instead of surfacing in an installed program.
static_assert(kUpdateEndpoint.starts_with("https://") &&
                  kUpdateEndpoint.ends_with("/desktop/latest.json"),
              "the update endpoint is an https address of /desktop/latest.json");
// minisign writes the key id in its comment line without leading zeros, so one key in 256 has a
// shorter file than the 152 characters of base64 that most have.
static_assert(kUpdatePublicKey.size() >= 132 && kUpdatePublicKey.size() <= 152 &&
                  kUpdatePublicKey.size() % 4 == 0,
              "the update key is the base64 of a two-line minisign public-key file");

// The "caFile" key is written only when a certificate file is configured, so its absence is what
// stands for the system's certificates.
nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  settings["endpoints"] = nlohmann::ordered_json::array({kUpdateEndpoint});
  settings["pubkey"] = kUpdatePublicKey;
  if (!kUpdateCaFile.empty()) settings["caFile"] = kUpdateCaFile;
  settings["windows"] = {{"installMode", "passive"}};
  return settings;
}

// The version is a constant of the program: a text that does not read is a broken build.
platform::SemanticVersion package_version() {
  auto version = platform::parse_semantic_version(kVersionText);
  if (!version) {
    platform::exit_fatally(
        "[lumivale] built-in version " + std::string(kVersionText) + ": " + version.error(),
        platform::kProgrammingErrorExit);
  }
  return *std::move(version);
}

// Copies the built-in pixels into a vector, so the image owns its data. The icon is square: one
// constant gives both width and height.
platform::Image default_window_icon() {
  const auto rgba = default_window_icon_rgba();
  return platform::Image{kDefaultWindowIconSide, kDefaultWindowIconSide,
                         std::vector<uint8_t>(rgba.begin(), rgba.end())};
}

}  // namespace

AppContext build_app_context(platform::AssetTable assets) {
  AppContext context;
  context.product_name = kProductName;
  context.version = kVersionText;
  context.identifier = kIdentifier;
  context.frontend_folder = kFrontendFolder;
  context.bundle.icons.assign(kBundleIcons.begin(), kBundleIcons.end());
  context.bundle.minimum_system_version = kMinimumSystemVersion;

  // The settings are filed under "updater", the same key that the updater's permission manifest
  // has.
  context.component_settings.emplace("updater", updater_settings());

  context.assets = std::move(assets);

  context.package.name = kProductName;
  // The context holds the version twice: as plain text in context.version and parsed here. Both
  // come from kVersionText, so they cannot disagree.
  context.package.version = package_version();
  context.package.authors = "";
  context.package.description = kDescription;
  context.package.package_name = kPackageName;

  context.permissions = build_permission_data();

  context.content_security_policy = std::nullopt;
  context.global_script_object = true;
  context.default_window_icon = default_window_icon();
  context.global_scripts = platform::global_scripts();
  return context;
}

// Moves the table on, so that passing through the thread's entry point adds no copy of the assets.
AppContext build_context_thread(platform::AssetTable assets) {
  return build_app_context(std::move(assets));
}
