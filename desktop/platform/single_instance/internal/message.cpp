/*
 * Turns an InstanceLaunch into one length-prefixed byte message and back. encode_launch_message
 * writes header and payload into a single string; decode_launch_header gets the payload length
 * from the first 8 bytes, and decode_launch_payload then reads the payload. Both directions apply
 * the same size limit, and PayloadReader takes the fields in the order in which the encoder wrote
 * them.
 */
#include "platform/single_instance/internal/message.h"

#include <cstdint>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view kMagic = "LVI1";
constexpr std::size_t kLengthBytes = 4;

// Puts the highest byte first, so 300 becomes 00 00 01 2c whatever the machine's own byte order.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// Needs at least four bytes and leaves that check to its callers. The cast to unsigned char keeps
// a byte such as 0xff from being sign-extended over the higher bits.
std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// Reads fields front to back and never past the end of the payload.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::uint32_t> number() {
    if (rest_.size() < kLengthBytes) return std::nullopt;
    std::uint32_t value = read_u32(rest_);
    rest_.remove_prefix(kLengthBytes);
    return value;
  }

  std::optional<std::string> text() {
    auto length = number();
    // Without this comparison substr would silently shorten the text. The length field is consumed
    // by now, so a reader that has failed must not be read further.
    if (!length || *length > rest_.size()) return std::nullopt;
    std::string value(rest_.substr(0, *length));
    rest_.remove_prefix(*length);
    return value;
  }

  std::size_t remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

void append_text(std::string& out, std::string_view text) {
  append_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

}  // namespace

Result<std::string> encode_launch_message(const InstanceLaunch& launch) {
  // The arguments "app" and "-x" with the folder "/tmp" give 4 + (4+3) + (4+2) + (4+4) = 25 bytes.
  // This sum goes into the header, so it must match what is appended below.
  std::size_t payload_bytes = kLengthBytes + kLengthBytes + launch.working_folder.size();
  for (const auto& arg : launch.args) payload_bytes += kLengthBytes + arg.size();
  if (payload_bytes > kMaxLaunchPayloadBytes) {
    return failure("the arguments and working folder take " + std::to_string(payload_bytes) +
                   " bytes, more than the " + std::to_string(kMaxLaunchPayloadBytes) +
                   " a launch may hand over");
  }

  std::string message;
  message.reserve(kLaunchHeaderBytes + payload_bytes);
  message.append(kMagic);
  append_u32(message, static_cast<std::uint32_t>(payload_bytes));
  append_u32(message, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) append_text(message, arg);
  append_text(message, launch.working_folder);
  return message;
}

Result<std::size_t> decode_launch_header(std::string_view header) {
  if (header.size() != kLaunchHeaderBytes) return failure("a launch header has 8 bytes");
  if (header.substr(0, kMagic.size()) != kMagic) return failure("not a launch message");
  std::uint32_t length = read_u32(header.substr(kMagic.size()));
  if (length > kMaxLaunchPayloadBytes) {
    return failure("a launch message of " + std::to_string(length) + " bytes is too large");
  }
  return length;
}

Result<InstanceLaunch> decode_launch_payload(std::string_view payload) {
  PayloadReader reader(payload);
  auto count = reader.number();
  // Every argument needs at least its length field, which bounds the count before allocating.
  if (!count || *count > reader.remaining() / kLengthBytes) {
    return failure("the launch message has a broken argument count");
  }

  InstanceLaunch launch;
  launch.args.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = reader.text();
    if (!arg) return failure("the launch message ends inside an argument");
    launch.args.push_back(std::move(*arg));
  }
  auto folder = reader.text();
  if (!folder) return failure("the launch message has no working folder");
  // Refuses a payload whose announced length and fields disagree.
  if (reader.remaining() != 0) return failure("the launch message has trailing bytes");
  launch.working_folder = std::move(*folder);
  return launch;
}

}  // namespace platform
