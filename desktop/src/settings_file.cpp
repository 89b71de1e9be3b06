/*
 * Opens the settings store and reads the server, window size and opacity from it, replacing a
 * missing or wrongly typed value with its default.
 */
#include "settings_file.h"

#include <chrono>

#include "app_state.h"
#include "server_address.h"

platform::Result<std::shared_ptr<platform::SettingsStore>> open_settings_store(
    const platform::AppHandle& app) {
  return app.settings_store(kSettingsFile, std::chrono::milliseconds(100));
}

std::optional<platform::Url> stored_server(const platform::SettingsStore& store) {
  auto value = store.get("server");
  if (!value || !value->is_string()) return std::nullopt;
  // Stored text passes the same normalization as typed text, so a hand-edited file yields an http
  // or https origin or nothing.
  return normalize_server_address(value->get_ref<const std::string&>());
}

WindowSize stored_size(const platform::SettingsStore& store) {
  auto value = store.get("size");
  if (!value) return WindowSize::Compact;
  return window_size_from_json(*value).value_or(WindowSize::Compact);
}

double stored_opacity(const platform::SettingsStore& store) {
  auto value = store.get("opacity");
  const double read = value && value->is_number() ? value->get<double>() : 1.0;
  return clamp_opacity(read);
}
