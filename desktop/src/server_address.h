#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network/network.h"
#include "platform/settings_store/settings_store.h"
#include "platform/shell/command_call.h"
#include "platform/url/url.h"

// Each resolved address gets this long to accept a connection.
inline constexpr std::chrono::milliseconds kReachabilityLimit{4000};

// The origin of what the user typed (or what the settings held), or nothing when the text is not a
// usable address.
std::optional<platform::Url> normalize_server_address(std::string_view text);

// "null" for an opaque origin, else scheme "://" host, and ":" port when it is not the default.
std::string origin_string(const platform::Url& url);

using Resolver = std::function<platform::Result<std::vector<platform::SocketAddress>>(
    std::string_view host, uint16_t port)>;
using Connector = std::function<platform::ConnectOutcome(const platform::SocketAddress& address,
                                                         std::chrono::milliseconds limit)>;

// True when a TCP connection to one of the server's addresses could be opened. Blocks: run it as
// blocking work only.
bool probe_server_reachable(const platform::Url& server,
                            const Resolver& resolve = platform::resolve_host,
                            const Connector& connect = platform::try_connect);

void set_server_key(platform::SettingsStore& store, std::string_view origin);

// The command "save_server", as a task of the runtime; answers the call when it ends.
void save_server(platform::CommandCall call);
