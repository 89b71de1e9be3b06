/*
 * Checks a server address, tests that it can be reached, and makes it the program's server.
 * save_server starts run_save_server as a runtime task, which normalizes the text, probes the host
 * as blocking work, writes the origin to the settings store and AppState, and then reloads the
 * panel. The page gets the origin on success and an error text otherwise.
 */
#include "server_address.h"

#include <array>

#include "app_state.h"
#include "command_arguments.h"
#include "navigation.h"
#include "platform/base/diagnostics.h"
#include "platform/runtime/runtime.h"
#include "settings_file.h"

namespace {

// The Unicode White_Space characters, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Repeats until a whole pass removes nothing, because a space removed late in the table may
// uncover one listed earlier.
std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (auto space : kWhiteSpace) {
      if (text.starts_with(space)) text.remove_prefix(space.size()), trimmed = true;
      if (text.ends_with(space)) text.remove_suffix(space.size()), trimmed = true;
    }
  }
  return text;
}

}  // namespace

std::optional<platform::Url> normalize_server_address(std::string_view text) {
  // White space goes first, since a trailing blank would hide the slashes that the next step
  // strips. Text made only of blanks and slashes ends up empty and is refused.
  text = trim_white_space(text);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // Looks for "://" instead of trying to parse first, because "box:8080" could be read as a URL
  // with the scheme "box".
  const std::string candidate = text.find("://") != std::string_view::npos
                                    ? std::string(text)
                                    : "http://" + std::string(text);
  auto url = platform::Url::parse(candidate);
  if (!url) return std::nullopt;
  if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  if (!url->has_host()) return std::nullopt;
  // Parsing the serialized origin again drops path and query, so "box:8080/app/" keeps only
  // scheme, host and port.
  auto origin = platform::Url::parse(origin_string(*url));
  if (!origin) return std::nullopt;
  return *origin;
}

std::string origin_string(const platform::Url& url) {
  return url.origin().serialize();
}

bool probe_server_reachable(const platform::Url& server, const Resolver& resolve,
                            const Connector& connect) {
  const std::string host = server.hostname();
  const auto port = server.port_or_default();
  if (host.empty() || !port) return false;
  auto addresses = resolve(host, *port);
  if (!addresses) return false;
  // Addresses are tried one after another and the first connection ends the search. Three
  // addresses that stay silent can therefore block for 3 * 4000 ms = 12 seconds, besides the name
  // lookup.
  for (const auto& address : *addresses) {
    if (connect(address, kReachabilityLimit) == platform::ConnectOutcome::Connected) return true;
  }
  return false;
}

// Uses the key that stored_server reads back; the caller does the explicit save.
void set_server_key(platform::SettingsStore& store, std::string_view origin) {
  store.set("server", std::string(origin));
}

namespace {

// Takes the call by value, so the coroutine's frame owns it across the suspension, after
// save_server has returned.
platform::Task<void> run_save_server(platform::CommandCall call) {
  auto arguments = read_save_server_arguments(call.name, call.arguments);
  if (!arguments) {
    call.responder.reject(arguments.error());
    co_return;
  }
  auto server = normalize_server_address(arguments->url);
  if (!server) {
    call.responder.reject("invalid");
    co_return;
  }
  // Named before the co_await: g++ 12 destroys a capturing temporary inside it twice.
  auto probe = [server = *server] { return probe_server_reachable(server); };
  auto reachable = co_await call.app.runtime().run_blocking(std::move(probe));
  // The outer result is empty when the blocking work itself failed, the inner one is false when no
  // address connected; the page gets the same answer for both.
  if (!reachable || !*reachable) {
    call.responder.reject("unreachable");
    co_return;
  }
  const std::string origin = origin_string(*server);
  // A store that cannot be opened or saved does not fail the command: AppState still takes the
  // server.
  if (auto store = open_settings_store(call.app)) {
    set_server_key(**store, origin);
    if (auto saved = (*store)->save(); !saved) {
      platform::write_diagnostic("[lumivale] the server is kept for this run only: " +
                                 saved.error());
    }
  }
  {
    // The store and AppState are updated before load_main_page, which chooses its page by the
    // server. The block also releases the lock before that call.
    auto& state = call.app.state<AppState>();
    std::lock_guard guard(state.lock);
    state.server = *server;
  }
  load_main_page(call.app);
  call.responder.resolve(origin);
}

}  // namespace

void save_server(platform::CommandCall call) {
  auto& runtime = call.app.runtime();
  // The runtime reference and this copy of the responder are taken before the call is moved into
  // the task.
  const auto responder = call.responder;
  // A task that ended abnormally still answers the page, so its promise never hangs.
  runtime.spawn(run_save_server(std::move(call)), [responder](platform::Status done) {
    if (!done) responder.reject("unreachable");
  });
}
