#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/single_instance/single_instance.h"

namespace platform {

// The bytes a later launch sends to the running instance: an 8-byte header (the magic "LVI1"
// and the payload length, 32-bit big-endian), then the payload: the argument count, each
// argument and the working folder, every count and length 32-bit big-endian and every text as
// raw bytes, so that arguments which are not UTF-8 arrive unchanged.
inline constexpr std::size_t kLaunchHeaderBytes = 8;
inline constexpr std::size_t kMaxLaunchPayloadBytes = 64 * 1024;

// The byte the running instance answers once it has taken a launch.
inline constexpr char kLaunchAccepted = '\x06';

// Fails when the launch does not fit into kMaxLaunchPayloadBytes.
Result<std::string> encode_launch_message(const InstanceLaunch& launch);

// The payload length announced by a header of exactly kLaunchHeaderBytes bytes.
Result<std::size_t> decode_launch_header(std::string_view header);

// Reads a whole payload; fails on anything short, long or inconsistent.
Result<InstanceLaunch> decode_launch_payload(std::string_view payload);

}  // namespace platform
