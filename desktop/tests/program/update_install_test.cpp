// Installing the waiting update from the tray entry: verified once more, installed over the
// bundle and restarted into it; or, when anything is wrong, refused with the bundle as it was.

#include "updater/install.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tray_menu.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;
using lumivale_test::read_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Maps each path below the folder to its content, with "/" for a directory. The map sorts by name,
// so the order in which the file system lists entries does not matter. Permissions and times are
// not part of the picture.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    found[name] = entry.is_directory() ? "/" : read_text(entry.path());
  }
  return found;
}

// Adds an installed bundle of version 0.1.2 to the update fixture and points the updater at it, so
// that an install has something to replace.
class UpdateInstall : public program_test::UpdateTest {
 protected:
  UpdateInstall() {
    lumivale_test::make_test_bundle(bundle_, "0.1.2");
    platform::fake::set_update_service(app_, service_.for_program(bundle_));
  }

  // One case takes the write permission away. It is given back here, before the base class and its
  // temporary folder are destroyed, because entries cannot be removed from a folder without it.
  ~UpdateInstall() override {
    // With an error code the call reports a failure here instead of throwing out of a destructor.
    std::error_code ignored;
    fs::permissions(bundle_, fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  void download() {
    service_.release("0.1.3");
    ASSERT_EQ(program_test::describe(check()), "ready 0.1.3");
    // Drops the operations of the check and its menu entry, so later lists show the install alone.
    // The printed "downloaded" line stays, which is why tests find it first.
    platform::fake::clear_operations(app_);
  }

  void choose_the_entry() { handle_menu_event(app_, {"update"}); }

  // Lies inside the temporary data folder, so a listing of that folder covers the bundle and
  // anything left beside it.
  fs::path bundle_ = data_.path() / "opt" / "lumivale";
};

TEST_F(UpdateInstall, WithNothingWaitingNothingHappens) {
  platform::fake::clear_operations(app_);
  choose_the_entry();
  EXPECT_TRUE(platform::fake::operations(app_).empty());
  EXPECT_TRUE(stderr_.lines().empty());
}

TEST_F(UpdateInstall, TheEntryInstallsTheNewBundleAndRestartsIntoIt) {
  download();
  // The fake shell throws in place of restarting, which lets the test go on and look at the
  // result.
  EXPECT_THROW(choose_the_entry(), platform::fake::Restarted);
  EXPECT_EQ(platform::fake::operations(app_), std::vector<std::string>{"restart"});
  EXPECT_EQ(read_text(bundle_ / "bin" / "lumivale"), "#!/bin/sh\necho 0.1.3\n");
  EXPECT_THAT(read_text(bundle_ / "lumivale-bundle.json"), HasSubstr("\"0.1.3\""));
  // The release leaves out the desktop entry, which names paths of the publisher's machine.
  EXPECT_FALSE(fs::exists(bundle_ / "share" / "applications"));
  // The waiting update is already gone when the restart is asked for.
  EXPECT_FALSE(pending());
  EXPECT_EQ(stderr_.lines(), std::vector<std::string>{"[lumivale] update 0.1.3 downloaded"});
}

struct RefusalCase {
  std::string name;
  // Spoils the waiting update or the bundle after the download.
  std::function<void(updater::PendingUpdate& waiting, const fs::path& bundle)> spoil;
  std::string reason;  // a part of the install-failed line
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class UpdateRefusal : public UpdateInstall, public ::testing::WithParamInterface<RefusalCase> {};

// Spoils one thing after a good download, then tries to install. The refusal must change no file,
// ask for no restart, print one reason and forget the update.
TEST_P(UpdateRefusal, LeavesTheBundleAndDropsTheUpdate) {
  download();
  {
    auto& pending = app_.state<updater::Pending>();
    std::lock_guard guard(pending.lock);
    // Works on the kept update itself under its lock. The block ends before the command runs, so
    // the lock is free again by then.
    GetParam().spoil(*pending.update, bundle_);
  }
  // Taken after the spoiling, so that only changes made by the install attempt would show.
  const auto before = listing(data_.path());
  // The page's command takes the same way as the tray entry, and answers when it does not
  // restart.
  const auto answer =
      platform::fake::call_command(app_, "install_update", nlohmann::json::object(), "settings");
  // A refusal is no error to the caller: the command succeeds with null and the reason goes to
  // standard error.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_EQ(listing(data_.path()), before);
  EXPECT_THAT(platform::fake::operations(app_), ::testing::Not(::testing::Contains("restart")));
  const auto lines = stderr_.lines();
  // The first line is from the download and the second from the refusal.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], StartsWith("[lumivale] update install failed: "));
  EXPECT_THAT(lines[1], HasSubstr(GetParam().reason));
  // The update is gone: choosing the entry again does nothing.
  EXPECT_FALSE(pending());
  choose_the_entry();
  EXPECT_EQ(stderr_.lines(), lines);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, UpdateRefusal,
    ::testing::Values(RefusalCase{"BytesChangedAfterTheDownload",
                                  [](updater::PendingUpdate& waiting, const fs::path&) {
                                    // Flips one bit in the middle byte: the length stays the same
                                    // and the content is certain to differ.
                                    waiting.bytes[waiting.bytes.size() / 2] ^= 0x01;
                                  },
                                  "signature"},
                      RefusalCase{"SignatureReplacedAfterTheDownload",
                                  [](updater::PendingUpdate& waiting, const fs::path&) {
                                    // Still valid base64, so it is the decoded content that is
                                    // refused and not the encoding.
                                    waiting.update.signature =
                                        lumivale_test::base64_of("not a signature");
                                  },
                                  "signature"},
                      RefusalCase{"NotABundle",
                                  [](updater::PendingUpdate&, const fs::path& bundle) {
                                    fs::remove(bundle / "lumivale-bundle.json");
                                  },
                                  "this copy does not run from an installed bundle"},
                      RefusalCase{"ReadOnlyBundle",
                                  [](updater::PendingUpdate&, const fs::path& bundle) {
                                    // Replaces the permissions with read and execute for everyone.
                                    // The folder can still be entered and listed, but nothing can
                                    // be created or renamed in it.
                                    fs::permissions(
                                        bundle, fs::perms::owner_read | fs::perms::owner_exec |
                                                    fs::perms::group_read | fs::perms::group_exec |
                                                    fs::perms::others_read |
                                                    fs::perms::others_exec);
                                  },
                                  "cannot be written"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
