// The registrations of a Builder, the same for every backend; each backend has its own build().

#include "platform/shell/backend/builder_parts.h"

namespace platform {

Builder::Builder()
    : parts_(std::make_unique<backend::BuilderParts>()),
      values_(std::make_shared<ManagedValues>()) {}
// The destructor and the moves are defaulted here because destroying the unique_ptr's BuilderParts
// needs the complete type, which this file includes.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// The name must match the text given to has_component exactly. Calling this twice lists the name
// twice and keeps only the later handler.
Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
  parts_->components.push_back("single_instance");
  parts_->on_second_instance = std::move(on_second_instance);
  return *this;
}

Builder& Builder::launch_at_login() {
  parts_->components.push_back("launch_at_login");
  return *this;
}

Builder& Builder::global_shortcut() {
  parts_->components.push_back("global_shortcut");
  return *this;
}

Builder& Builder::link_opener() {
  parts_->components.push_back("link_opener");
  return *this;
}

Builder& Builder::settings_store() {
  parts_->components.push_back("settings_store");
  return *this;
}

Builder& Builder::updater() {
  parts_->components.push_back("updater");
  return *this;
}

// The command handler and the setup hook are not components: they add no name to the list, so
// has_component knows nothing of them. A later call replaces the earlier handler.
Builder& Builder::command_handler(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

}  // namespace platform
