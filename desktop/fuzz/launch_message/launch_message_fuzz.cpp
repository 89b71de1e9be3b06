// The message that a later launch sends to the running instance, read as the listener reads it:
// the 8-byte header, then exactly the payload it announces. The first byte chooses: even, the
// rest is a received message; odd, the rest is a launch (arguments and then the working folder,
// split at NUL bytes) that is encoded and read back. A message reads only when it is exactly
// what encoding its launch gives.

#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/single_instance/internal/message.h"

namespace {

std::string shown(std::string_view bytes) {
  std::string text;
  for (unsigned char ch : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[ch >> 4];
    text += kDigits[ch & 15];
  }
  return text;
}

void check_received(std::string_view message) {
  if (message.size() < platform::kLaunchHeaderBytes) {
    FUZZ_CHECK(!platform::decode_launch_header(message), shown(message));
    return;
  }
  const auto header = message.substr(0, platform::kLaunchHeaderBytes);
  const auto length = platform::decode_launch_header(header);
  const std::uint32_t announced = (std::uint32_t{static_cast<unsigned char>(header[4])} << 24) |
                                  (std::uint32_t{static_cast<unsigned char>(header[5])} << 16) |
                                  (std::uint32_t{static_cast<unsigned char>(header[6])} << 8) |
                                  std::uint32_t{static_cast<unsigned char>(header[7])};
  const bool acceptable =
      header.starts_with("LVI1") && announced <= platform::kMaxLaunchPayloadBytes;
  FUZZ_CHECK(length.has_value() == acceptable, shown(header));
  if (!length) return;
  FUZZ_CHECK(*length == announced, shown(header));
  const auto rest = message.substr(platform::kLaunchHeaderBytes);
  // The listener waits for the rest of a message that has not all arrived.
  if (rest.size() < *length) return;
  // The listener takes exactly as many bytes as the header announces.
  const auto payload = rest.substr(0, *length);
  const auto launch = platform::decode_launch_payload(payload);
  if (!launch) return;
  const auto encoded = platform::encode_launch_message(*launch);
  FUZZ_CHECK(encoded.has_value(), "a launch that was read cannot be sent: " + shown(payload));
  FUZZ_CHECK(*encoded == std::string(header) + std::string(payload),
             shown(message) + " reads as a launch that encodes as " + shown(*encoded));
}

void check_sent(std::string_view fields) {
  platform::InstanceLaunch launch;
  std::size_t start = 0;
  while (true) {
    const auto end = fields.find('\0', start);
    if (end == std::string_view::npos) break;
    launch.args.emplace_back(fields.substr(start, end - start));
    start = end + 1;
  }
  launch.working_folder = std::string(fields.substr(start));
  const auto encoded = platform::encode_launch_message(launch);
  if (!encoded) return;
  const auto length = platform::decode_launch_header(encoded->substr(0, 8));
  FUZZ_CHECK(length && *length == encoded->size() - 8, shown(*encoded));
  const auto read = platform::decode_launch_payload(std::string_view(*encoded).substr(8));
  FUZZ_CHECK(read.has_value(), shown(*encoded) + ": " + (read ? "" : read.error()));
  FUZZ_CHECK(read->args == launch.args && read->working_folder == launch.working_folder,
             shown(*encoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumivale_fuzz::Input input(data, size);
  if ((input.byte() & 1) == 0) {
    check_received(input.rest());
  } else {
    check_sent(input.rest());
  }
  return 0;
}
