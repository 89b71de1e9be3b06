#pragma once

#include <memory>
#include <optional>

#include "platform/settings_store/settings_store.h"
#include "platform/shell/shell.h"
#include "platform/url/url.h"
#include "window_size.h"

inline constexpr const char* kSettingsFile = "settings.json";

// The settings store of "settings.json", saving by itself 100 ms after the last change.
platform::Result<std::shared_ptr<platform::SettingsStore>> open_settings_store(
    const platform::AppHandle& app);

// The stored values as the program accepts them; anything not accepted gives the default.
std::optional<platform::Url> stored_server(const platform::SettingsStore& store);
WindowSize stored_size(const platform::SettingsStore& store);
double stored_opacity(const platform::SettingsStore& store);
