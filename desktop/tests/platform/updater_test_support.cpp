/*
 * Runs command-line tools for the updater tests and makes the keys, certificates, bundles and
 * files they work on. Every tool goes through run_tool, which finds it with program_on_path and
 * turns a failure into an exception, so a helper that returns has had all its steps succeed.
 * Results pass between steps as files in a folder the caller chooses, and read_text and base64_of
 * turn them into the text the updater takes.
 */
#include "updater_test_support.h"

#include <sodium.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace lumivale_test {

// Tries the folders in order and returns the first match, as a shell would. Without PATH it looks
// in /usr/bin and then /bin; if nothing matches it throws.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    // For the last folder colon is npos, and substr then takes all that is left.
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  throw std::runtime_error(name + " is not installed");
}

// argv needs at least the program's name. Errors use that name as given, not the resolved path.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
  std::vector<std::string> resolved = argv;
  resolved.front() = program_on_path(argv.front());
  ChildProcess child({.argv = resolved, .environment = {}, .working_folder = folder});
  // The tools get no input, so one that asks a question meets the end of its input instead of
  // waiting for an answer.
  child.close_input();
  std::string output;
  while (auto line = child.read_line(std::chrono::seconds(60))) output += *line + "\n";
  const auto status = child.wait_for_exit(std::chrono::seconds(60));
  if (status != 0) throw std::runtime_error(argv.front() + " failed:\n" + output);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // Stream buffer iterators pass on every byte, including spaces and line feeds that formatted
  // reading would skip.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Writing to a stream that failed to open fails as well, so this one check covers both.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  // Each char is converted to its unsigned value, so '\xA5' becomes 165 even where char is signed.
  return {text.begin(), text.end()};
}

std::string base64_of(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The computed length counts the NUL: 74 bytes need 101 characters and leave 100, and empty
  // input leaves an empty string.
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// The version goes into the script, the icon and the marker, so a test can tell from any of these
// which bundle is in place.
void make_test_bundle(const std::filesystem::path& folder, std::string_view version) {
  namespace fs = std::filesystem;
  const std::string text(version);
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "share" / "icons" / "hicolor" / "32x32" / "apps");
  fs::create_directories(folder / "share" / "applications");
  write_text(folder / "bin" / "lumivale", "#!/bin/sh\necho " + text + "\n");
  // Sets mode 0755, since a newly written file is not executable.
  fs::permissions(folder / "bin" / "lumivale", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
  write_text(folder / "share" / "icons" / "hicolor" / "32x32" / "apps" / "io.lumivale.desktop.png",
             "an icon of " + text);
  write_text(folder / "share" / "applications" / "io.lumivale.desktop.desktop",
             "[Desktop Entry]\nType=Application\nName=Lumivale\nExec=" +
                 (folder / "bin" / "lumivale").string() + "\n");
  write_text(folder / "lumivale-bundle.json",
             "{\"identifier\": \"io.lumivale.desktop\", \"version\": \"" + text +
                 "\", \"platform\": \"linux-x86_64\"}\n");
}

// The folder must already exist. The authority comes first because its key signs the server's
// request; -nodes leaves the keys without a passphrase, so openssl does not prompt for one.
void make_test_authority(const std::filesystem::path& folder) {
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> authority = {"openssl", "req", "-x509"};
  authority.insert(authority.end(), new_key.begin(), new_key.end());
  authority.insert(authority.end(),
                   {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                    "/CN=Lumivale test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_tool(authority, folder);
  std::vector<std::string> request = {"openssl", "req"};
  request.insert(request.end(), new_key.begin(), new_key.end());
  request.insert(request.end(),
                 {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  run_tool(request, folder);
  // Clients check an IP address against subjectAltName, not against the CN. The extension is
  // passed in a file when signing because the request itself does not carry it.
  write_text(folder / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  run_tool({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
           folder);
}

// Each pair needs a folder of its own, as the file names are fixed. -W makes a key without a
// password, so signing never stops to ask for one.
SigningKeys::SigningKeys(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  run_tool({"minisign", "-G", "-W", "-p", "key.pub", "-s", "key.sec"}, folder_);
  public_key_ = base64_of(read_text(folder_ / "key.pub"));
}

// minisign runs in folder_, so a relative `file` would be looked up there. The signature is
// written beside the keys, and signing a file of the same name again replaces it.
std::string SigningKeys::sign(const std::filesystem::path& file, SignatureKind kind,
                              std::string_view trusted_comment) const {
  const auto signature = folder_ / (file.filename().string() + ".minisig");
  std::vector<std::string> argv = {"minisign", "-S",
                                   "-s",       (folder_ / "key.sec").string(),
                                   "-m",       file,
                                   "-x",       signature.string(),
                                   "-t",       std::string(trusted_comment)};
  // minisign prehashes unless told otherwise, so only the legacy kind needs a flag.
  if (kind == SignatureKind::legacy) argv.push_back("-l");
  run_tool(argv, folder_);
  return base64_of(read_text(signature));
}

}  // namespace lumivale_test
