#pragma once

// What the program's update tests run against: a loopback HTTPS update service with a test
// authority's certificate, releases that scripts/release makes from small test bundles with a
// throwaway key, the log of the requests the service answered; and the program's lines on
// standard error.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_shell.h"
#include "tests/platform/updater_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace program_test {

class UpdateService {
 public:
  UpdateService();

  // "https://127.0.0.1:<port>" and the path.
  std::string url(std::string_view path) const;
  // Where the program asks: the release description at /desktop/latest.json.
  std::string endpoint() const { return url("/desktop/latest.json"); }
  // The service as the in-memory shell's updater should see it, installing over `bundle`.
  platform::fake::UpdateService for_program(const std::filesystem::path& bundle = {},
                                            const std::string& endpoint = {}) const;

  // Publishes a test bundle of `version` with scripts/release: its archive and latest.json under
  // /desktop. Signed with the service's key unless `keys` is given.
  void release(const std::string& version, const lumivale_test::SigningKeys* keys = nullptr) const;
  std::filesystem::path archive(const std::string& version) const;
  // A file of the site (path under /), written as it is.
  void write(std::string_view path, std::string_view text) const;
  void remove(std::string_view path) const;

  // The paths asked for so far, in order.
  std::vector<std::string> requests() const;

  const lumivale_test::SigningKeys& keys() const { return keys_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  lumivale_test::TemporaryFolder folder_;
  std::filesystem::path site_ = folder_.path() / "site";
  lumivale_test::SigningKeys keys_{folder_.path() / "keys"};
  std::unique_ptr<lumivale_test::ChildProcess> server_;
  std::string base_;
};

// Standard error, as the program writes it, held in a file while this lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // The lines written so far that begin with "[lumivale]".
  std::vector<std::string> lines() const;

 private:
  lumivale_test::TemporaryFolder folder_;
  int saved_ = -1;
};

}  // namespace program_test
