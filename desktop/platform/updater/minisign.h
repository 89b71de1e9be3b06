#pragma once

// Minisign signatures: Ed25519 over a file's BLAKE2b-512 hash ("ED", what minisign makes by
// default), with a second, global signature over the signature and its trusted comment. The
// legacy form ("Ed", over the file itself) is refused.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the base64 text of a minisign public-key file (its comment line and its key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_key_file);

// Checks that `signature_file_base64`, the base64 text of a minisign signature file, signs
// `bytes` with `key`, and that its trusted comment is the one the key holder signed. The value
// is that trusted comment.
Result<std::string> verify_minisign(std::span<const std::uint8_t> bytes,
                                    std::string_view signature_file_base64,
                                    const MinisignPublicKey& key);

// The key id as minisign prints it: upper-case hexadecimal digits, without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace platform
