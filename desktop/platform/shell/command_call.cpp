#include "platform/shell/command_call.h"

#include <atomic>
#include <string>

namespace platform {

std::string CommandArguments::missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required argument \"" + std::string(key) +
         "\"";
}

std::string CommandArguments::invalid_value_error(std::string_view command, std::string_view key,
                                                  std::string_view message) {
  return "invalid argument \"" + std::string(key) + "\" for command " + std::string(command) +
         ": " + std::string(message);
}

std::string CommandArguments::raw_payload_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected the argument \"" + std::string(key) +
         "\" but got a raw byte payload";
}

Result<Json> parse_command_body(std::string_view body) {
  if (body.empty()) return Json::object();
  Json arguments = Json::parse(body, nullptr, false);
  if (arguments.is_discarded()) return failure("the command arguments are not valid JSON");
  if (arguments.is_null()) return Json::object();
  if (!arguments.is_object()) return failure("the command arguments must be a JSON object");
  return arguments;
}

struct CommandResponder::Channel {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

CommandResponder::CommandResponder(Deliver deliver) : channel_(std::make_shared<Channel>()) {
  channel_->deliver = std::move(deliver);
}

void CommandResponder::resolve(Json value) const {
  if (!channel_->answered.exchange(true)) channel_->deliver(true, std::move(value));
}

void CommandResponder::reject(Json failure_value) const {
  if (!channel_->answered.exchange(true)) channel_->deliver(false, std::move(failure_value));
}

bool CommandResponder::answered() const {
  return channel_->answered.load();
}

}  // namespace platform
