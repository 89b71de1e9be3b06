#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/shell/shell.h"

namespace platform {

// Answers keep the key order in which a command writes them.
using Json = nlohmann::ordered_json;

// The arguments of a command call: a JSON object read by key, or a raw byte payload.
class CommandArguments {
 public:
  static CommandArguments from_json(Json object) { return CommandArguments(std::move(object)); }
  static CommandArguments from_bytes(std::vector<uint8_t> bytes) {
    return CommandArguments(std::move(bytes));
  }

  // A missing key is an error naming the command and the key.
  template <class T>
  Result<T> required(std::string_view command, std::string_view key) const {
    auto value = optional<T>(command, key);
    if (!value) return failure(std::move(value).error());
    if (!*value) return failure(missing_key_error(command, key));
    return std::move(**value);
  }

  // A missing key or JSON null is "not given". A value that does not read as T is an error naming
  // the key, the command and the reader's message. T is read with nlohmann's from_json.
  template <class T>
  Result<std::optional<T>> optional(std::string_view command, std::string_view key) const {
    const Json* object = std::get_if<Json>(&payload_);
    if (!object) return failure(raw_payload_error(command, key));
    auto found = object->find(key);
    if (found == object->end() || found->is_null()) return std::optional<T>();
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (auto refused = unrepresentable<T>(*found)) {
        return failure(invalid_value_error(command, key, *refused));
      }
    }
    try {
      return std::optional<T>(found->template get<T>());
    } catch (const std::exception& error) {
      return failure(invalid_value_error(command, key, error.what()));
    }
  }

  const std::variant<Json, std::vector<uint8_t>>& payload() const { return payload_; }

 private:
  explicit CommandArguments(std::variant<Json, std::vector<uint8_t>> payload)
      : payload_(std::move(payload)) {}
  static std::string missing_key_error(std::string_view command, std::string_view key);
  static std::string invalid_value_error(std::string_view command, std::string_view key,
                                         std::string_view message);
  static std::string raw_payload_error(std::string_view command, std::string_view key);

  // nlohmann reads any number as any arithmetic type with a plain cast, which is undefined for a
  // value that the type cannot hold and drops a fraction without a word; such a number is refused
  // here. Anything that is no number is left to the reader's own type error.
  template <class T>
  static std::optional<std::string> unrepresentable(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    if constexpr (std::is_integral_v<T>) {
      if (value.is_number_float()) return "expected an integer, not " + value.dump();
      const bool fits = value.is_number_unsigned()
                            ? std::in_range<T>(value.template get<std::uint64_t>())
                            : std::in_range<T>(value.template get<std::int64_t>());
      if (!fits) return "the number " + value.dump() + " is out of range";
    } else if (value.is_number_float()) {
      const double number = value.template get<double>();
      if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<T>::max()) {
        return "the number " + value.dump() + " is out of range";
      }
    }
    return std::nullopt;
  }

  std::variant<Json, std::vector<uint8_t>> payload_;
};

// The arguments of a call from the body that a page sends: an empty body or JSON null is an empty
// object; anything else must be a JSON object.
Result<Json> parse_command_body(std::string_view body);

// Answers one call, once, from any thread: with a JSON value, or with a failure value that the
// page's promise rejects with. Later answers are ignored.
class CommandResponder {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;
  explicit CommandResponder(Deliver deliver);

  void resolve(Json value) const;
  void reject(Json failure_value) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// The text of an answer as the page receives it. A number with a fraction is written in the
// shortest form that reads back as the same double, a whole one with ".0" ("0.519879814199043",
// "1.0"); nlohmann's own writer does not always find the shortest. Both shells write with it.
std::string write_answer(const Json& value);

struct CommandCall {
  std::string name;
  CommandArguments arguments;
  AppHandle app;
  std::string window_label;
  std::string webview_label;
  CommandResponder responder;
};

}  // namespace platform
