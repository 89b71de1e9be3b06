/*
 * Runs a Python HTTPS server as a child process over a site folder, and changes what is on offer
 * by changing the files in that folder. The constructor makes the folder and the test authority
 * before it starts the server, then builds the base address from the port the server prints.
 * Releasing, writing, removing and reading the request log all work on that same folder. The
 * capture class points descriptor 2 of the whole process at a file and puts it back when
 * destroyed.
 */
#include "update_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace program_test {

namespace fs = std::filesystem;
using lumivale_test::program_on_path;
using lumivale_test::read_text;
using lumivale_test::run_tool;
using lumivale_test::write_text;

UpdateService::UpdateService() {
  fs::create_directories(site_ / "desktop");
  lumivale_test::make_test_authority(folder_.path());
  server_ = std::make_unique<lumivale_test::ChildProcess>(lumivale_test::ChildOptions{
      .argv = {program_on_path("python3"), LUMIVALE_UPDATER_TEST_SERVER, site_.string(),
               (folder_.path() / "server.pem").string(), (folder_.path() / "server.key").string()},
      .environment = {},
      .working_folder = std::nullopt});
  const auto port = server_->read_line(std::chrono::seconds(60));
  if (!port) throw std::runtime_error("the update service did not start");
  base_ = "https://127.0.0.1:" + *port;
}

std::string UpdateService::url(std::string_view path) const {
  return base_ + std::string(path);
}

platform::fake::UpdateService UpdateService::for_program(const fs::path& bundle,
                                                         const std::string& endpoint) const {
  return {{endpoint.empty() ? this->endpoint() : endpoint},
          keys_.public_key(),
          folder_.path() / "ca.pem",
          bundle};
}

void UpdateService::release(const std::string& version,
                            const lumivale_test::SigningKeys* keys) const {
  const fs::path bundle = folder_.path() / "bundles" / version;
  // A bundle is built once per version, so releasing the same version again, for example with
  // other keys, signs the same content.
  if (!fs::exists(bundle)) lumivale_test::make_test_bundle(bundle, version);
  const auto& signer = keys != nullptr ? *keys : keys_;
  run_tool({"bash", LUMIVALE_RELEASE_SCRIPT, "--bundle", bundle.string(), "--secret-key",
            signer.secret_key_file().string(), "--base-url", url("/desktop"), "--out",
            (site_ / "desktop").string(), "--notes", "Test release " + version},
           folder_.path());
}

fs::path UpdateService::archive(const std::string& version) const {
  return site_ / "desktop" / ("lumivale-" + version + "-linux-x86_64.tar.gz");
}

void UpdateService::write(std::string_view path, std::string_view text) const {
  // The leading "/" has to go: joining a folder with an absolute path yields the absolute path
  // alone, outside the site.
  write_text(site_ / fs::path(path).relative_path(), text);
}

void UpdateService::remove(std::string_view path) const {
  fs::remove(site_ / fs::path(path).relative_path());
}

std::vector<std::string> UpdateService::requests() const {
  std::vector<std::string> paths;
  const fs::path log = site_ / "requests.log";
  if (!fs::exists(log)) return paths;
  std::istringstream lines(read_text(log));
  // The path is the text before the first tab; a line without a tab is kept whole.
  for (std::string line; std::getline(lines, line);)
    paths.push_back(line.substr(0, line.find('\t')));
  return paths;
}

StderrCapture::StderrCapture() {
  const fs::path file = folder_.path() / "stderr.log";
  const int capture = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (capture < 0) throw std::runtime_error("cannot capture standard error");
  // This duplicate keeps the original standard error open, since the next call replaces descriptor
  // 2.
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(capture, STDERR_FILENO);
  ::close(capture);
}

StderrCapture::~StderrCapture() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::vector<std::string> StderrCapture::lines() const {
  std::vector<std::string> found;
  std::istringstream text(read_text(folder_.path() / "stderr.log"));
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("[lumivale]")) found.push_back(line);
  }
  return found;
}

}  // namespace program_test
