#pragma once

// Shared aids of the updater tests: running the real tools (minisign, openssl, Python) and
// reading and writing the files they produce.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale_test {

// The full path of an installed program, found on PATH.
std::string program_on_path(const std::string& name);

// Runs a program to its end in `folder`; throws with its output when it fails.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& folder);

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, std::string_view text);
std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string base64_of(std::string_view bytes);

// A small bundle laid out as `cmake --install` makes one: bin/lumivale (a script that prints
// the version), an icon, the desktop entry and the marker naming `version`.
void make_test_bundle(const std::filesystem::path& folder, std::string_view version);

// A certificate authority made for one test and a certificate for 127.0.0.1 that it signed:
// ca.pem, server.pem and server.key in `folder`.
void make_test_authority(const std::filesystem::path& folder);

enum class SignatureKind { prehashed, legacy };

// A minisign key pair made for one test, with no password, in a folder of its own.
class SigningKeys {
 public:
  explicit SigningKeys(std::filesystem::path folder);
  // The base64 text of the public-key file: what the updater is configured with.
  const std::string& public_key() const { return public_key_; }
  // The secret key, without a password, for tools that sign by themselves (scripts/release).
  std::filesystem::path secret_key_file() const { return folder_ / "key.sec"; }
  // The base64 text of a signature file of `file`.
  std::string sign(const std::filesystem::path& file, SignatureKind kind,
                   std::string_view trusted_comment = "made by the test") const;

 private:
  std::filesystem::path folder_;
  std::string public_key_;
};

}  // namespace lumivale_test
