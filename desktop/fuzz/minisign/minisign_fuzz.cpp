// Minisign public keys and signatures, as the updater reads and checks them. The first byte
// chooses what the rest is:
//   0  the base64 text of a public-key file, as configured
//   1  a public-key file, base64-encoded here
//   2  a signature file (base64-encoded here) and, after a NUL byte, the signed bytes, checked
//      against a key of the target's own
//   3  the signed bytes, the trusted comment and the untrusted comment (NUL between them) and a
//      change to make: a signature file is made for them with the target's own key, which
//      verifies as it is, and then verifies after one byte of it is changed only when that byte
//      lies where nothing is signed
// A key or signature that reads must be what its file says, byte for byte.

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/updater/minisign.h"

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The target's own signing key, the same in every run.
struct SigningKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<std::uint8_t, 8> key_id{0x9c, 0x9c, 0xbe, 0x9b, 0xfd, 0x6f, 0x96, 0xeb};
  platform::MinisignPublicKey verifying;
  std::string key_file;  // the base64 text of its public-key file

  SigningKey() {
    FUZZ_CHECK(sodium_init() >= 0, "libsodium does not start");
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    const std::string key_line = "Ed" + as_text(key_id) + as_text(public_key);
    key_file = base64(std::string(kUntrusted) + "minisign public key EB966FFD9BBE9C9C\n" +
                      base64(key_line) + "\n");
    auto parsed = platform::parse_minisign_public_key(key_file);
    FUZZ_CHECK(parsed.has_value(), parsed ? "" : parsed.error());
    verifying = *parsed;
    FUZZ_CHECK(verifying.key == public_key && verifying.key_id == key_id, "the own key");
  }

  // A signature file as minisign writes it: prehashed, with the global signature.
  std::string sign(std::string_view message, std::string_view trusted,
                   std::string_view untrusted) const {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key.data());
    const std::string signed_comment = as_text(signature) + std::string(trusted);
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_comment.data()),
                         signed_comment.size(), secret_key.data());
    return std::string(kUntrusted) + std::string(untrusted) + "\n" +
           base64("ED" + as_text(key_id) + as_text(signature)) + "\n" + std::string(kTrusted) +
           std::string(trusted) + "\n" + base64(as_text(global)) + "\n";
  }
};

const SigningKey& own_key() {
  static const SigningKey key;
  return key;
}

// The bytes of base64 text as libsodium reads it, ignoring the white space the updater ignores.
std::optional<std::string> decoded(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

void check_key(std::string_view base64_file) {
  const auto key = platform::parse_minisign_public_key(base64_file);
  if (!key) return;
  // Read again by hand: the second line holds "Ed", the key id and the key.
  const auto file = decoded(base64_file);
  FUZZ_CHECK(file.has_value(), "a key that is not base64 text");
  const auto lines = lines_of(*file);
  FUZZ_CHECK(lines.size() >= 2 && lines[0].starts_with(kUntrusted), *file);
  const auto key_line = decoded(lines[1]);
  FUZZ_CHECK(key_line && key_line->size() == 42 && key_line->starts_with("Ed"), *file);
  FUZZ_CHECK(as_text(key->key_id) == key_line->substr(2, 8), *file);
  FUZZ_CHECK(as_text(key->key) == key_line->substr(10), *file);
  const std::string id = platform::key_id_text(key->key_id);
  FUZZ_CHECK(!id.empty() && id.size() <= 16 && (id == "0" || id.front() != '0'), id);
}

void check_signature(std::string_view file, std::string_view message) {
  const SigningKey& key = own_key();
  const auto verified =
      platform::verify_minisign(lumivale_fuzz::bytes_of(message), base64(file), key.verifying);
  if (!verified) return;
  // Only a file with the key's own signatures over this message can verify.
  const auto lines = lines_of(file);
  FUZZ_CHECK(lines.size() >= 4 && lines[2].starts_with(kTrusted), std::string(file));
  FUZZ_CHECK(*verified == lines[2].substr(kTrusted.size()), std::string(file));
  const auto again = key.sign(message, *verified, lines[0].substr(kUntrusted.size()));
  const auto their_lines = lines_of(again);
  FUZZ_CHECK(decoded(lines[1]) == decoded(their_lines[1]), std::string(file));
  FUZZ_CHECK(decoded(lines[3]) == decoded(their_lines[3]), std::string(file));
}

void check_own_signature(lumivale_fuzz::Input& input) {
  const SigningKey& key = own_key();
  const std::string_view message = input.field('\0');
  const std::string_view trusted = input.field('\0');
  const std::string_view untrusted = input.field('\0');
  const std::size_t where = std::size_t{input.byte()} << 8 | input.byte();
  const std::uint8_t change = input.byte();
  const bool one_line_each = trusted.find_first_of("\r\n") == std::string_view::npos &&
                             untrusted.find_first_of("\r\n") == std::string_view::npos;
  if (!one_line_each) return;

  std::string file = key.sign(message, trusted, untrusted);
  const auto verified =
      platform::verify_minisign(lumivale_fuzz::bytes_of(message), base64(file), key.verifying);
  FUZZ_CHECK(verified && *verified == trusted,
             file + (verified ? " verified as " + *verified : " fails: " + verified.error()));
  if (change == 0) return;

  // One byte changed: only the untrusted comment and the line end after the last line are free.
  const std::size_t at = where % file.size();
  const char changed = static_cast<char>(file[at] ^ change);
  file[at] = changed;
  const std::size_t comment_end = kUntrusted.size() + untrusted.size();
  const bool in_comment = at >= kUntrusted.size() && at < comment_end && changed != '\n';
  const bool last_line_end =
      at == file.size() - 1 && (changed == ' ' || changed == '\t' || changed == '\r');
  const auto after =
      platform::verify_minisign(lumivale_fuzz::bytes_of(message), base64(file), key.verifying);
  FUZZ_CHECK(after.has_value() == (in_comment || last_line_end),
             "byte " + std::to_string(at) + " changed: " + file +
                 (after ? " still verifies" : " fails: " + after.error()));

  // Another key of the same id does not verify it.
  platform::MinisignPublicKey other = key.verifying;
  other.key[0] ^= 1;
  FUZZ_CHECK(!platform::verify_minisign(lumivale_fuzz::bytes_of(message),
                                        base64(key.sign(message, trusted, untrusted)), other),
             "another key verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumivale_fuzz::Input input(data, size);
  switch (input.byte() % 4) {
    case 0:
      check_key(input.rest());
      break;
    case 1:
      check_key(base64(input.rest()));
      break;
    case 2: {
      const std::string_view file = input.field('\0');
      check_signature(file, input.rest());
      break;
    }
    default:
      check_own_signature(input);
      break;
  }
  return 0;
}
