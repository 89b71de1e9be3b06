/*
 * Pins down the byte format in which a later launch travels to the first instance. A message is a
 * fixed-size header, a tag and a payload length, followed by the argument count, the
 * length-prefixed arguments and the length-prefixed working folder. The tests send launches
 * through encoder and decoder, and feed the header and payload decoders hand-written bytes that
 * they must refuse.
 */
#include "platform/single_instance/internal/message.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

std::string payload_of(const std::string& message) {
  return message.substr(kLaunchHeaderBytes);
}

// Decodes in the listener's order, header first and then payload. A payload that fails to decode
// gives an empty launch, so the caller's comparison can fail as well.
InstanceLaunch decoded(const InstanceLaunch& launch) {
  auto message = encode_launch_message(launch);
  EXPECT_TRUE(message) << message.error();
  auto length = decode_launch_header(message->substr(0, kLaunchHeaderBytes));
  EXPECT_TRUE(length) << length.error();
  // The announced length counts the payload alone, without the header.
  EXPECT_EQ(*length, message->size() - kLaunchHeaderBytes);
  auto result = decode_launch_payload(payload_of(*message));
  EXPECT_TRUE(result) << result.error();
  return result.value_or(InstanceLaunch{});
}

TEST(LaunchMessage, RoundTripsEveryByteExactly) {
  // The s suffix keeps the bytes after the embedded NUL; a plain literal would end the argument at
  // "nul".
  const InstanceLaunch cases[] = {
      {{}, ""},
      {{"/opt/lumivale/lumivale"}, "/home/user"},
      {{"prog", "", "with space", "line\nbreak", "\xff\xfe not utf-8", "nul\0inside"s},
       "/tmp/fold\xc3\xa9r"},
      {std::vector<std::string>(1000, "x"), "/"},
  };
  for (const auto& launch : cases) {
    InstanceLaunch back = decoded(launch);
    EXPECT_EQ(back.args, launch.args);
    EXPECT_EQ(back.working_folder, launch.working_folder);
  }
}

TEST(LaunchMessage, SizeCapIsExact) {
  // count + one argument's length + folder length leave this much for the argument's bytes.
  const std::size_t fixed_bytes = 4 + 4 + 4;
  // With a cap of 65536 the argument gets 65524 bytes, which fills the payload to the last byte.
  InstanceLaunch at_cap{{std::string(kMaxLaunchPayloadBytes - fixed_bytes, 'a')}, ""};
  EXPECT_EQ(decoded(at_cap).args, at_cap.args);

  InstanceLaunch over_cap{{std::string(kMaxLaunchPayloadBytes - fixed_bytes + 1, 'a')}, ""};
  auto message = encode_launch_message(over_cap);
  ASSERT_FALSE(message);
  EXPECT_NE(message.error().find("65536"), std::string::npos) << message.error();
}

TEST(LaunchMessage, HeaderIsRefusedWhenItIsNotOurs) {
  struct Case {
    std::string header;
    bool accepted;
  };
  // Lengths are big-endian: 00 01 00 00 is 65536, the largest accepted value.
  const Case cases[] = {
      {"LVI1\x00\x00\x00\x10"s, true},  {"LVI1\x00\x01\x00\x00"s, true},  // exactly 64 KiB
      {"LVI1\x00\x01\x00\x01"s, false},                                   // one byte more
      {"LVI1\xff\xff\xff\xff"s, false}, {"LVI2\x00\x00\x00\x10"s, false},
      {"GET / HTTP/1.1"s, false},       {"LVI1\x00\x00"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_launch_header(c.header).has_value(), c.accepted)
        << testing::PrintToString(c.header);
  }
}

TEST(LaunchMessage, EveryTruncationOfAPayloadIsRefused) {
  auto message = encode_launch_message({{"prog", "--flag", "value"}, "/home/user"});
  ASSERT_TRUE(message);
  std::string payload = payload_of(*message);
  // Stops one byte short of the full payload, which is valid.
  for (std::size_t length = 0; length < payload.size(); ++length) {
    EXPECT_FALSE(decode_launch_payload(payload.substr(0, length))) << "prefix of " << length;
  }
  EXPECT_FALSE(decode_launch_payload(payload + "x")) << "trailing byte";
}

TEST(LaunchMessage, InconsistentPayloadsAreRefused) {
  // The literals are split before "abc" and "ab" because a hex escape would otherwise swallow
  // those letters as further digits.
  const std::string cases[] = {
      "\xff\xff\xff\xff"s,                  // absurd argument count
      "\x00\x00\x00\x02\x00\x00\x00\x00"s,  // two arguments announced, bytes for one
      "\x00\x00\x00\x01\x7f\xff\xff\xff"
      "abc\x00\x00\x00\x00"s,  // argument longer than payload
      "\x00\x00\x00\x00\x00\x00\x00\x05"
      "ab"s,                // folder longer than payload
      "\x00\x00\x00\x00"s,  // no folder at all
  };
  for (const auto& payload : cases) {
    EXPECT_FALSE(decode_launch_payload(payload)) << testing::PrintToString(payload);
  }
}

}  // namespace
}  // namespace platform
