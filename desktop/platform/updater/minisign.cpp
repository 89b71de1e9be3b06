/*
 * Decodes minisign public-key and signature files that arrive wrapped in base64, and checks an
 * archive against them with libsodium. Both parsers decode twice: first the whole file, then each
 * line that is base64 itself. Verification parses the signature file, compares key ids, checks the
 * signature over the archive's hash, and last checks the global signature over that signature and
 * the trusted comment. The trusted comment is handed back once both signatures hold, so a caller
 * may rely on its text. Failures come back as results with a readable message.
 */
#include "platform/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kHashSize = crypto_generichash_BYTES_MAX;
// Far above any real key or signature file; keeps hostile input from costing much.
constexpr std::size_t kMaxFileText = 64 * 1024;

static_assert(kHashSize == 64, "prehashed signatures use BLAKE2b-512");

// Runs sodium_init once per process, however many threads verify at the same time; a second caller
// waits until the first has finished.
void initialise_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init only fails when the system has no randomness; verifying needs none.
    [[maybe_unused]] const int initialised = sodium_init();
  });
}

bool is_base64_text(std::string_view text) {
  for (const char ch : text) {
    const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    const bool digit = ch >= '0' && ch <= '9';
    const bool other =
        ch == '+' || ch == '/' || ch == '=' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
    if (!letter && !digit && !other) return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() > kMaxFileText) return std::nullopt;
  // libsodium 1.0.18 reads every byte from 0x80 up as '/', so one text would have many
  // spellings; only the base64 alphabet and the white space between lines are accepted.
  if (!is_base64_text(text)) return std::nullopt;
  // Every 4 characters give at most 3 bytes, and the extra 3 cover the remainder that the division
  // drops: 10 characters get 10 / 4 * 3 + 3 = 9 bytes of room. The resize below cuts this to the
  // true length.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may report success after stopping early, so the end is
  // compared too; otherwise text after the padding would be ignored.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a text file, without their line ends; a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, so the bytes behind it must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    // Without a further line feed, `feed` is npos and substr takes the whole rest. "a\r\nb" gives
    // "a" and "b"; an empty text gives no lines.
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct SignatureFile {
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::array<std::uint8_t, kSignatureSize> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureSize> global_signature{};
};

Result<SignatureFile> parse_signature_file(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return failure("the update signature is not base64 text");
  const auto lines = lines_of(as_text(*file));
  // The count is tested first because the other tests index into `lines`. Lines after the fourth
  // are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return failure(
        "the update signature is not a minisign signature file (expected an untrusted comment, "
        "a signature, a trusted comment and a global signature)");
  }
  const auto signature_line = decode_base64(lines[1]);
  // The decoded line must be exactly 2 + 8 + 64 = 74 bytes: algorithm, key id and signature. The
  // copies at fixed offsets below depend on this.
  if (!signature_line || signature_line->size() != kAlgorithmSize + kKeyIdSize + kSignatureSize) {
    return failure("the update signature's signature line is malformed");
  }
  // Only the prehashed form: the algorithm bytes are not covered by the global signature, so
  // accepting the legacy form too would let anyone relabel a signature of an archive's hash as
  // a signature of those 64 bytes.
  const std::string_view algorithm = as_text(*signature_line).substr(0, kAlgorithmSize);
  if (algorithm == "Ed") {
    return failure(
        "legacy minisign signatures are not accepted; sign with a current minisign (without -l)");
  }
  if (algorithm != "ED") return failure("the update signature uses an unknown algorithm");
  SignatureFile parsed;
  auto next = signature_line->begin() + kAlgorithmSize;
  std::copy_n(next, kKeyIdSize, parsed.key_id.begin());
  std::copy_n(next + kKeyIdSize, kSignatureSize, parsed.signature.begin());
  // Copied, because `lines` points into `file`, which ends with this function. The prefix is
  // dropped here since the global signature covers just the text after it.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureSize) {
    return failure("the update signature's global signature is malformed");
  }
  std::copy(global->begin(), global->end(), parsed.global_signature.begin());
  return parsed;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign stores the id little-endian and prints it as a number, without leading zeros.
  std::uint64_t id = 0;
  // The last stored byte is the most significant, hence the backward walk: the bytes 01 02
  // followed by six zeros give 0x201, printed as "201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) id = id << 8 | *byte;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%" PRIX64, id);
  return digits;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_key_file) {
  const auto file = decode_base64(base64_key_file);
  if (!file) return failure("the update public key is not base64 text");
  const auto lines = lines_of(as_text(*file));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return failure(
        "the update public key is not a minisign public-key file (expected a comment line and a "
        "key line)");
  }
  const auto key_line = decode_base64(lines[1]);
  // The line holds 2 + 8 + 32 = 42 bytes. Minisign marks public keys "Ed" even when the signatures
  // made with them say "ED", so this test rightly differs from the one for signatures.
  if (!key_line || key_line->size() != kAlgorithmSize + kKeyIdSize + kPublicKeySize ||
      as_text(*key_line).substr(0, kAlgorithmSize) != "Ed") {
    return failure("the update public key's key line is malformed");
  }
  MinisignPublicKey key;
  std::copy_n(key_line->begin() + kAlgorithmSize, kKeyIdSize, key.key_id.begin());
  std::copy_n(key_line->begin() + kAlgorithmSize + kKeyIdSize, kPublicKeySize, key.key.begin());
  return key;
}

Result<std::string> verify_minisign(std::span<const std::uint8_t> bytes,
                                    std::string_view signature_file_base64,
                                    const MinisignPublicKey& key) {
  initialise_sodium();
  const auto signature = parse_signature_file(signature_file_base64);
  if (!signature) return failure(std::move(signature).error());
  // A matching id proves nothing by itself, as neither signature covers it; a mismatch gives a
  // clearer message than a failed signature check would.
  if (signature->key_id != key.key_id) {
    return failure("the update was signed with the key " + key_id_text(signature->key_id) +
                   ", not with the configured key " + key_id_text(key.key_id));
  }

  std::array<std::uint8_t, kHashSize> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(),
                                  key.key.data()) != 0) {
    return failure("the update's signature does not match its contents");
  }

  // The signed message is the 64 signature bytes followed directly by the comment, in that order.
  // This ties the comment to this one signature, so a comment taken from another release's file
  // fails the check.
  std::vector<std::uint8_t> signed_comment(signature->signature.begin(),
                                           signature->signature.end());
  signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return failure("the update signature's trusted comment has been altered");
  }
  return std::move(signature->trusted_comment);
}

}  // namespace platform
