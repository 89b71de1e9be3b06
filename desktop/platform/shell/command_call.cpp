/*
 * Carries a command call from the page's text to the answer's text. parse_command_body turns the
 * body into the JSON object that CommandArguments reads by key, and the error builders word what
 * its templates refuse. The command answers through a CommandResponder, whose copies share one
 * channel so that a single answer gets through. write_answer then renders a value by walking it
 * recursively, writing the floating-point numbers itself and leaving other plain values to
 * nlohmann.
 */
#include "platform/shell/command_call.h"

#include <atomic>
#include <charconv>
#include <cmath>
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
  // With exceptions turned off, malformed text comes back as a discarded value, which has to be
  // checked before the value is used.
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
  // The exchange sets the flag and returns its old value in one step, so when two threads answer
  // at once only one sees false and delivers. The flag is set before deliver runs, so answered()
  // can be true while the delivery is still under way.
  if (!channel_->answered.exchange(true)) channel_->deliver(true, std::move(value));
}

void CommandResponder::reject(Json failure_value) const {
  if (!channel_->answered.exchange(true)) channel_->deliver(false, std::move(failure_value));
}

bool CommandResponder::answered() const {
  return channel_->answered.load();
}

namespace {

void write_double(double number, std::string& out) {
  // JSON has no text for these; nlohmann writes null as well.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // double. The longest take 24 characters, such as -2.2250738585072014e-308, so the buffer always
  // suffices.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, number);
  const std::string_view shortest(text, std::size_t(written.ptr - text));
  out += shortest;
  // 1.0 comes out of to_chars as "1" and becomes "1.0" here, while "0.5" and "1e+30" already show
  // that they are not integers.
  if (shortest.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_value(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::number_float:
      write_double(value.get<double>(), out);
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key in a Json lets dump quote and escape it. The replace handler puts
        // U+FFFD in place of invalid UTF-8, where the default handler would throw and the answer
        // would be lost.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ':';
        write_value(item, out);
      }
      out += '}';
      return;
    }
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string write_answer(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

}  // namespace platform
