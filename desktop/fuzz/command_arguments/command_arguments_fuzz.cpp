// A page's call of one of the program's eight commands with any arguments. The first byte names
// the command; the rest is the request body as the command bridge receives it (or, when the
// first byte's top bit is set, a raw byte payload). The body is read as the bridge reads it, the
// arguments as the command's reader and as CommandArguments read them, and the call then runs
// through the in-memory shell: every call is answered, an argument that does not read is
// refused, and what a command changes follows from what it read. Calls that would reach the
// network (save_server with a usable address, check_update) are only read, not run.

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "command_arguments.h"
#include "command_dispatcher.h"
#include "context/permission_declarations.h"
#include "fuzz/fuzz_support.h"
#include "platform/fake/fake_shell.h"
#include "platform/shell/context.h"
#include "server_address.h"
#include "start.h"

namespace {

using platform::CommandArguments;
using platform::Json;

platform::Context fuzz_context() {
  platform::Context context;
  context.product_name = "Lumivale";
  context.version = "0.1.2";
  context.identifier = "io.lumivale.fuzz";
  context.package.version = platform::parse_semantic_version("0.1.2").value();
  for (const auto command : kProgramCommands) {
    context.permissions.allowed_commands[std::string(command)] = {platform::CommandGrant{
        {"main", "settings"}, {}, platform::OriginKind::Local, "", std::nullopt}};
  }
  return context;
}

platform::AppHandle make_fuzz_app(const std::filesystem::path& folder) {
  // Launch at login writes its entry under the scratch folder, not the user's.
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  auto app = platform::fake::make_app(program_builder(), fuzz_context(), folder / "data");
  FUZZ_CHECK(app.has_value(), app ? "" : app.error());
  platform::WindowOptions panel;
  panel.label = "main";
  panel.visible = false;
  FUZZ_CHECK(app->create_window(std::move(panel)).has_value(), "no panel");
  return *app;
}

struct Fixture {
  platform::AppHandle app = make_fuzz_app(lumivale_fuzz::scratch_folder());
};

Fixture& fixture() {
  static Fixture* made = new Fixture;
  return *made;
}

bool mentions(const std::string& message, std::string_view part) {
  return message.find(part) != std::string::npos;
}

// Every reading of a key by CommandArguments: required and optional agree, and failures name
// the command and the key.
template <class T>
void check_reading(const CommandArguments& arguments, std::string_view command,
                   std::string_view key) {
  const auto optional = arguments.optional<T>(command, key);
  const auto required = arguments.required<T>(command, key);
  const std::string what = std::string(command) + " " + std::string(key);
  FUZZ_CHECK(required.has_value() == (optional.has_value() && optional->has_value()), what);
  if (!optional) {
    FUZZ_CHECK(mentions(optional.error(), command) && mentions(optional.error(), key),
               optional.error());
  }
  if (!required) {
    FUZZ_CHECK(mentions(required.error(), command) && mentions(required.error(), key),
               required.error());
  }
  const Json* object = std::get_if<Json>(&arguments.payload());
  if (object == nullptr) {
    FUZZ_CHECK(!optional && !required, what + " from a raw payload");
    return;
  }
  const auto found = object->find(key);
  if (found == object->end() || found->is_null()) {
    FUZZ_CHECK(optional && !optional->has_value(), what + " is not given");
  }
}

void check_every_reading(const CommandArguments& arguments, std::string_view command) {
  std::vector<std::string> keys{"url", "size", "opacity", "enabled", ""};
  if (const Json* object = std::get_if<Json>(&arguments.payload())) {
    for (const auto& [key, value] : object->items()) keys.push_back(key);
  }
  for (const auto& key : keys) {
    check_reading<std::string>(arguments, command, key);
    check_reading<bool>(arguments, command, key);
    check_reading<double>(arguments, command, key);
    check_reading<int>(arguments, command, key);
    check_reading<WindowSize>(arguments, command, key);
    check_reading<std::vector<std::string>>(arguments, command, key);
    check_reading<Json>(arguments, command, key);
  }
}

// The member, or nothing when it is missing or null.
std::optional<Json> given(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return *found;
}

bool size_text(const std::string& text) {
  return text == "compact" || text == "wide" || text == "full";
}

// What a size argument reads as: a size text, or an object whose one member is a size text with
// a null value.
std::optional<WindowSize> expected_size(const Json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = value.begin().key();
  }
  if (!size_text(text)) return std::nullopt;
  return text == "compact" ? WindowSize::Compact : WindowSize::Wide;
}

// The readers of the three commands that take arguments, against what the arguments hold.
void check_readers(const CommandArguments& arguments, std::string_view command) {
  const Json* object = std::get_if<Json>(&arguments.payload());
  const auto save_server = read_save_server_arguments(command, arguments);
  const auto set_window = read_set_window_arguments(command, arguments);
  const auto set_autostart = read_set_autostart_arguments(command, arguments);
  if (object == nullptr) {
    FUZZ_CHECK(!save_server && !set_window && !set_autostart, "a raw payload reads");
    return;
  }

  const auto url = given(*object, "url");
  FUZZ_CHECK(save_server.has_value() == (url && url->is_string()), object->dump());
  if (save_server) FUZZ_CHECK(save_server->url == url->get<std::string>(), object->dump());

  const auto enabled = given(*object, "enabled");
  FUZZ_CHECK(set_autostart.has_value() == (enabled && enabled->is_boolean()), object->dump());
  if (set_autostart) FUZZ_CHECK(set_autostart->enabled == enabled->get<bool>(), object->dump());

  const auto size = given(*object, "size");
  const auto opacity = given(*object, "opacity");
  const bool size_reads = !size || expected_size(*size);
  const bool opacity_reads = !opacity || opacity->is_number();
  FUZZ_CHECK(set_window.has_value() == (size_reads && opacity_reads), object->dump());
  if (set_window) {
    FUZZ_CHECK(set_window->size == (size ? expected_size(*size) : std::nullopt), object->dump());
    FUZZ_CHECK(set_window->opacity.has_value() == opacity.has_value(), object->dump());
    if (opacity) FUZZ_CHECK(*set_window->opacity == opacity->get<double>(), object->dump());
  }
}

struct Shown {
  WindowSize size;
  double opacity;
};

Shown state_of(const platform::AppHandle& app) {
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  return {state.size, state.opacity};
}

// The whole call through the in-memory shell, for the commands that stay on this machine.
void run_call(Fixture& fixture, const std::string& command, const Json& arguments) {
  const platform::AppHandle& app = fixture.app;
  const auto reading = CommandArguments::from_json(arguments);
  if (command == "check_update") return;
  if (command == "save_server") {
    const auto read = read_save_server_arguments(command, reading);
    if (read && normalize_server_address(read->url)) return;
  }

  const Shown before = state_of(app);
  const auto outcome = platform::fake::call_command(app, command, arguments, "settings");
  platform::fake::clear_operations(app);
  const Shown after = state_of(app);
  const std::string what = command + " " + arguments.dump() + " answered " + outcome.value.dump();
  FUZZ_CHECK(outcome.value != "no answer within the time limit", what);
  FUZZ_CHECK(after.opacity >= kMinimumOpacity && after.opacity <= kMaximumOpacity, what);

  if (command == "save_server") {
    FUZZ_CHECK(!outcome.ok, what);
  } else if (command == "set_window") {
    const auto read = read_set_window_arguments(command, reading);
    FUZZ_CHECK(outcome.ok == read.has_value(), what);
    if (!read) {
      FUZZ_CHECK(after.size == before.size && after.opacity == before.opacity, what);
      return;
    }
    FUZZ_CHECK(after.size == read->size.value_or(before.size), what);
    FUZZ_CHECK(after.opacity == (read->opacity ? clamp_opacity(*read->opacity) : before.opacity),
               what);
  } else if (command == "set_autostart") {
    const auto read = read_set_autostart_arguments(command, reading);
    FUZZ_CHECK(outcome.ok == read.has_value(), what);
    if (read) FUZZ_CHECK(outcome.value == read->enabled, what);
  } else {
    // The others take no arguments: whatever a page sends, they are answered.
    FUZZ_CHECK(outcome.ok, what);
    FUZZ_CHECK(after.size == before.size && after.opacity == before.opacity, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& state = fixture();
  lumivale_fuzz::Input input(data, size);
  const std::uint8_t first = input.byte();
  const std::string command(kProgramCommands[first % kProgramCommands.size()]);
  const std::string_view body = input.rest();

  if ((first & 0x80) != 0) {
    const auto bytes = lumivale_fuzz::bytes_of(body);
    const auto raw = CommandArguments::from_bytes({bytes.begin(), bytes.end()});
    check_every_reading(raw, command);
    check_readers(raw, command);
    return 0;
  }

  const auto parsed = platform::parse_command_body(body);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->is_object(), "the body reads as " + parsed->dump());
  const auto arguments = CommandArguments::from_json(*parsed);
  check_every_reading(arguments, command);
  check_readers(arguments, command);
  platform::CommandCall probe{"not_a_command", arguments,
                              state.app,       "settings",
                              "settings",      platform::CommandResponder([](bool, Json) {})};
  FUZZ_CHECK(!command_dispatcher(probe), "an unknown command was handled");
  run_call(state, command, *parsed);
  return 0;
}
