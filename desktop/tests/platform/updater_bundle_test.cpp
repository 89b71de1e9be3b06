// Which folders an update may replace: folders made by the test, laid out as an installed bundle
// and then spoilt one way at a time, and the system's own folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/updater/bundle.h"
#include "platform/updater/updater.h"
#include "tests/support/temporary_folder.h"
#include "updater_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using lumivale_test::bytes_of;
using lumivale_test::make_test_bundle;
using lumivale_test::read_text;
using lumivale_test::run_tool;
using lumivale_test::SigningKeys;
using lumivale_test::TemporaryFolder;
using lumivale_test::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Everyone may list and enter such a folder but nobody may write to it, so listing() still works
// on it while an ordinary user cannot create, rename or remove an entry inside.
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;

// Every file and folder under `folder` with a file's contents, to see that nothing changed.
std::map<std::string, std::string> listing(const fs::path& folder) {
  // The map sorts by name, so two listings compare equal whatever order the file system returns
  // entries in.
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Names are relative to `folder`, which lets trees in two different places be compared, as
    // ReplacesAnInstalledBundle does.
    const std::string name = entry.path().lexically_relative(folder).string();
    // A folder is recorded as "/" and a link to a file by its target's contents. Permissions are
    // not recorded, so a change of mode alone would not show.
    found[name] = entry.is_directory() ? "/" : read_text(entry.path());
  }
  return found;
}

// One row of the table below. GoogleTest makes `name` part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct FolderCase {
  std::string name;
  // Spoils the bundle at `bundle` (inside `parent`); nothing for the bundle as installed.
  std::function<void(const fs::path& bundle, const fs::path& parent)> change;
  std::string refusal;  // a part of the refusal's text; empty when the folder may update
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) {
  *out << c.name;
}

// The bundle lies two levels below the temporary folder, so a case can make its parent read-only
// without touching the temporary folder itself.
class BundleFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  // A destructor's body runs before the members are destroyed, so the permissions are back before
  // folder_ goes.
  ~BundleFolderTest() override {
    // Read-only folders are made writable again so that the temporary folder can go.
    for (const auto& folder : {parent_, bundle_}) {
      // The overload with an error code does not throw, which matters in a destructor, and it also
      // copes with a folder that was never made.
      std::error_code ignored;
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }

  // Must stay the first member: the two paths below are built from it, and it is destroyed after
  // them.
  TemporaryFolder folder_;
  fs::path parent_ = folder_.path() / "opt";
  fs::path bundle_ = parent_ / "lumivale";
};

TEST_P(BundleFolderTest, MayUpdateOnlyAWritableInstalledBundle) {
  make_test_bundle(bundle_, "0.1.2");
  GetParam().change(bundle_, parent_);
  // Taken after the case's change and from the temporary folder down, so any difference at the end
  // comes from the check, even a file it left beside the bundle.
  const auto before = listing(folder_.path());
  const auto checked = check_updatable_bundle(bundle_);
  if (GetParam().refusal.empty()) {
    // The streamed part is evaluated only when the expectation fails, which is when there is an
    // error to read.
    EXPECT_TRUE(checked.has_value()) << checked.error();
  } else {
    // Ends the test on an unexpected success, because the next line reads an error that exists
    // only after a refusal.
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(checked.error(), HasSubstr(GetParam().refusal));
  }
  EXPECT_EQ(listing(folder_.path()), before);
}

const std::string kNotABundle = "this copy does not run from an installed bundle";
// Expected for a read-only bundle and for a read-only parent alike: renaming or removing a folder
// changes the entries of the folder that holds it.
const std::string kCannotWrite = "cannot be written";

// Except in the first two cases the bundle must be refused, and the expected text tells which rule
// refused it. The last argument turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Folders, BundleFolderTest,
    ::testing::Values(
        FolderCase{"AsInstalled", [](auto&, auto&) {}, ""},
        FolderCase{"AfterAnUpdateWithoutTheDesktopEntry",
                   [](const fs::path& bundle, auto&) {
                     fs::remove_all(bundle / "share" / "applications");
                   },
                   ""},
        FolderCase{
            "WithoutMarker",
            [](const fs::path& bundle, auto&) { fs::remove(bundle / "lumivale-bundle.json"); },
            kNotABundle},
        FolderCase{"MarkerIsAFolder",
                   [](const fs::path& bundle, auto&) {
                     // The file has to go first, since create_directory does not replace a file.
                     fs::remove(bundle / "lumivale-bundle.json");
                     fs::create_directory(bundle / "lumivale-bundle.json");
                   },
                   "has no lumivale-bundle.json"},
        FolderCase{"MarkerIsALink",
                   [](const fs::path& bundle, const fs::path& parent) {
                     // The link leads to the real marker, moved one level up, so its contents are
                     // still right and being a link is all that is wrong with it.
                     fs::rename(bundle / "lumivale-bundle.json", parent / "marker.json");
                     fs::create_symlink(parent / "marker.json", bundle / "lumivale-bundle.json");
                   },
                   "has no lumivale-bundle.json"},
        FolderCase{"MarkerIsNotAJsonObject",
                   [](const fs::path& bundle, auto&) {
                     // This is valid JSON, but an array, so parsing alone would not reject it.
                     write_text(bundle / "lumivale-bundle.json", "[\"lumivale\"]");
                   },
                   "lumivale-bundle.json cannot be read"},
        FolderCase{"WithoutTheProgram",
                   [](const fs::path& bundle, auto&) { fs::remove(bundle / "bin" / "lumivale"); },
                   "bin/lumivale is missing"},
        // A copy in ~/.local/bin: ~/.local holds no marker, whatever else it holds.
        FolderCase{"ACopyInLocalBin",
                   [](const fs::path& bundle, auto&) {
                     fs::remove(bundle / "lumivale-bundle.json");
                     // With the marker gone as well, the refusal must speak of the absent bundle,
                     // not of the extra entries.
                     write_text(bundle / "bin" / "other-tool", "#!/bin/sh\n");
                     fs::create_directories(bundle / "share" / "io.lumivale.desktop");
                   },
                   kNotABundle},
        // An install with the prefix ~/.local: the marker is there, with the rest of ~/.local.
        FolderCase{"MoreBesideTheBundle",
                   [](const fs::path& bundle, auto&) { fs::create_directory(bundle / "lib"); },
                   "also holds lib"},
        FolderCase{"AnotherProgramInBin",
                   [](const fs::path& bundle, auto&) {
                     // The marker stays in place here, so the refusal has to come from the unknown
                     // entry and must name it.
                     write_text(bundle / "bin" / "other-tool", "#!/bin/sh\n");
                   },
                   "also holds other-tool"},
        FolderCase{"DataInShare",
                   [](const fs::path& bundle, auto&) {
                     fs::create_directories(bundle / "share" / "io.lumivale.desktop");
                   },
                   "also holds io.lumivale.desktop"},
        FolderCase{"ReadOnlyBundle",
                   [](const fs::path& bundle, auto&) { fs::permissions(bundle, kReadOnlyFolder); },
                   kCannotWrite},
        FolderCase{"ReadOnlyParent",
                   [](auto&, const fs::path& parent) { fs::permissions(parent, kReadOnlyFolder); },
                   kCannotWrite}),
    [](const auto& info) { return info.param.name; });

TEST(SystemFolders, AreLeftToThePackageManager) {
  TemporaryFolder folder;
  // The last path in the list goes through this link: by its text it lies in the test's own
  // folder, but it resolves to /usr/lib/lumivale, so the check has to follow links.
  fs::create_directory_symlink("/usr/lib", folder.path() / "looks-like-mine");
  // Besides plain paths, these cover the system folders themselves, a trailing slash and a path
  // with "..": /usr/local/../lib/x means /usr/lib/x.
  const std::vector<fs::path> system_folders = {
      "/usr/lib/lumivale",
      "/usr/local",
      "/usr",
      "/usr/local/../lib/x",
      "/",
      "/snap/lumivale/12",
      "/nix/store/abc-lv",
      "/opt",
      "/var/lib/flatpak/app/io.lumivale.desktop",
      "/usr/lib/lumivale/",
      "/gnu/store/abc-lv",
      folder.path() / "looks-like-mine" / "lumivale",
  };
  for (const auto& system_folder : system_folders) {
    const auto checked = check_updatable_bundle(system_folder);
    ASSERT_FALSE(checked.has_value()) << system_folder;
    EXPECT_THAT(checked.error(), StartsWith("this copy is managed by the system's package manager"))
        << system_folder;
  }
  // Names that only begin like a system folder are not one.
  for (const fs::path other : {"/usrx/lumivale", "/optional/lumivale"}) {
    // Paths must be compared by whole components: "/usrx" starts with the text "/usr" and
    // "/optional" with "/opt", yet both get the ordinary refusal.
    const auto checked = check_updatable_bundle(other);
    ASSERT_FALSE(checked.has_value()) << other;
    EXPECT_THAT(checked.error(), StartsWith(kNotABundle)) << other;
  }
}

// The program's name is dropped, and then the folder above it if that is called bin. The build
// tree has no bin, so its result is the program's own folder. A result need not be a bundle: /usr
// is one of them, and check_updatable_bundle refuses it.
TEST(BundleFolderOf, IsTheFolderAboveBin) {
  const std::pair<fs::path, fs::path> cases[] = {
      {"/home/u/.local/opt/lumivale/bin/lumivale", "/home/u/.local/opt/lumivale"},
      {"/home/u/.local/bin/lumivale", "/home/u/.local"},
      {"/work/build/desktop/src/lumivale", "/work/build/desktop/src"},
      {"/usr/bin/lumivale", "/usr"},
  };
  for (const auto& [executable, bundle] : cases) {
    EXPECT_EQ(bundle_folder_of(executable), bundle) << executable;
  }
}

// Both ways the component installs go through the check, and an accepted bundle is replaced.
class ComponentInstallTest : public ::testing::Test {
 protected:
  // Packs a 0.1.3 bundle, keeps the archive's bytes and signs the same file, so archive_ and
  // signature_ belong together and must be remade together.
  ComponentInstallTest() {
    make_test_bundle(folder_.path() / "new", "0.1.3");
    // Packing "." from inside "new" leaves that folder's name out of the archive, and writing the
    // archive beside "new" keeps it from packing itself.
    run_tool({"tar", "-czf", "update.tar.gz", "-C", "new", "."}, folder_.path());
    archive_ = bytes_of(read_text(folder_.path() / "update.tar.gz"));
    signature_ =
        keys_.sign(folder_.path() / "update.tar.gz", lumivale_test::SignatureKind::prehashed);
  }

  // Sets only what an install needs here; the version and the download address keep their
  // defaults.
  UpdateDescription signed_description(const fs::path& bundle) const {
    UpdateDescription description;
    description.signature = signature_;
    description.public_key = keys_.public_key();
    description.install_folder = bundle;
    return description;
  }

  Status install_with_updater(const fs::path& bundle) const {
    // The endpoint is never asked, since the archive is handed to install() directly, but
    // make_updater refuses a configuration without one.
    auto updater = make_updater({.endpoints = {"https://127.0.0.1/desktop/latest.json"},
                                 .pubkey = keys_.public_key(),
                                 .current_version = parse_semantic_version("0.1.2").value(),
                                 .install_folder = bundle,
                                 .ca_file = std::nullopt,
                                 .transfer_limits = {},
                                 .install_limits = {}});
    if (!updater) return failure(std::move(updater).error());
    return updater->install(signed_description(bundle), archive_);
  }

  // Goes past the Updater object: the key and the folder come from the description alone.
  Status install_with_description(const fs::path& bundle) const {
    return install_update(signed_description(bundle), archive_);
  }

  // keys_ is built from this folder's path, so the folder must be declared first.
  TemporaryFolder folder_;
  SigningKeys keys_{folder_.path() / "keys"};
  std::vector<std::uint8_t> archive_;
  std::string signature_;
};

TEST_F(ComponentInstallTest, RefusesAFolderWithoutMarkerAndTouchesNothing) {
  const fs::path copy = folder_.path() / "local";
  make_test_bundle(copy, "0.1.2");
  fs::remove(copy / "lumivale-bundle.json");
  const auto before = listing(folder_.path());
  // Both installs run while the list is built, before the loop's first pass, so the listing
  // compared at the end covers the two of them.
  for (const auto& installed : {install_with_updater(copy), install_with_description(copy)}) {
    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), StartsWith(kNotABundle));
  }
  EXPECT_EQ(listing(folder_.path()), before);
}

TEST_F(ComponentInstallTest, ReplacesAnInstalledBundle) {
  const fs::path bundle = folder_.path() / "installed";
  make_test_bundle(bundle, "0.1.2");
  auto installed = install_with_updater(bundle);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_text(bundle / "bin" / "lumivale"), "#!/bin/sh\necho 0.1.3\n");
  // Puts the old version back so that the second way of installing has something to replace.
  make_test_bundle(bundle, "0.1.2");
  installed = install_with_description(bundle);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // Equal listings show that nothing of the old bundle was left behind and nothing of the new one
  // was left out.
  EXPECT_EQ(listing(bundle), listing(folder_.path() / "new"));
}

}  // namespace
}  // namespace platform
