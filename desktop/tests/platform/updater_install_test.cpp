/*
 * These tests run the installer against real folders on disk and judge it by what those folders
 * hold afterwards. A test describes an archive as JSON entries, a Python script packs them, and
 * the install goes to apps/Lumivale inside a temporary folder. The result is compared as a map
 * from path to contents; after a refusal that map must equal the one taken before, with nothing
 * new beside the folder. Installs that need a size limit, a small disk or a kill run in a child
 * probe, in some tests under strace, whose log or injected signal then shows the order of the
 * steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/updater/internal/update_install.h"
#include "platform/updater/updater.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"
#include "updater_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using lumivale_test::bytes_of;
using lumivale_test::ChildOptions;
using lumivale_test::ChildProcess;
using lumivale_test::program_on_path;
using lumivale_test::read_text;
using lumivale_test::run_tool;
using lumivale_test::TemporaryFolder;
using lumivale_test::write_text;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Writes a gzip-compressed tar with Python's tarfile, which stores names and link targets
// exactly as given, hostile ones included.
constexpr const char* kMakeArchive = R"(
import io, json, os, sys, tarfile
kinds = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE,
         "fifo": tarfile.FIFOTYPE}
with tarfile.open(sys.argv[1], "w:gz", format=tarfile.GNU_FORMAT) as archive:
    for entry in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(entry["name"])
        info.mode = entry.get("mode", 0o644)
        kind = entry.get("type", "file")
        if kind == "file":
            data = entry.get("data", "").encode()
            data += b"\0" * entry.get("zeros", 0) + os.urandom(entry.get("random", 0))
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
            continue
        info.type = kinds[kind]
        info.linkname = entry.get("target", "")
        if kind == "dir":
            info.mode = 0o755
        archive.addfile(info)
)";

// A file's contents, or for a large one its size and BLAKE2b hash, which keeps failures legible.
std::string contents_of(const fs::path& file) {
  // Up to 256 bytes the text itself is returned, so short files can be compared with literals in
  // the tests. Two larger files compare equal only if both size and hash agree.
  const std::string text = read_text(file);
  if (text.size() <= 256) return text;
  std::array<unsigned char, crypto_generichash_BYTES> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  // sodium_bin2hex writes two digits a byte and a closing NUL, so the buffer needs one place more:
  // a 32-byte hash takes 65, and dropping the NUL afterwards leaves 64 digits.
  std::string hex(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  hex.pop_back();
  return std::to_string(text.size()) + " bytes, BLAKE2b " + hex;
}

// Every file, folder and link under `folder`, with a file's contents or a link's target.
std::map<std::string, std::string> listing(const fs::path& folder) {
  // The map keeps the names sorted, which the ElementsAre checks rely on. File modes are not
  // recorded, so two equal listings say nothing about permissions.
  std::map<std::string, std::string> found;
  // By default this iterator does not descend into links to folders, so a link that leads out of
  // the folder is listed but not walked.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    // Links must be asked about first: is_directory follows a link, and a link to a folder would
    // otherwise be listed as a plain "/".
    if (entry.is_symlink()) {
      found[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      found[name] = "/";
    } else {
      found[name] = contents_of(entry.path());
    }
  }
  return found;
}

// The names in a folder, sorted, hidden ones included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator yields names in no defined order, while the callers compare with an exact
  // sequence.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test starts with an old bundle at apps/Lumivale and a file two levels above it that no
// install may touch. The bundle's folder "old" does not occur in the test archives, so it shows
// whether the old contents are still there or were replaced.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    fs::create_directories(app_ / "old");
    write_text(app_ / "old" / "version.txt", "0.1.2");
    write_text(folder_.path() / "outside.txt", "untouched");
  }

  // Packs the entries in order, which matters for cases where a later entry passes through an
  // earlier link. The archive comes back as bytes, and its work folder is deleted again, since
  // expect_nothing_left_beside accepts only "apps" and "outside.txt" next to each other.
  std::vector<std::uint8_t> archive(const json& entries) {
    const fs::path file = folder_.path() / "work" / "update.tar.gz";
    fs::create_directories(file.parent_path());
    // The entries travel as one JSON argument. Modes go over as plain integers, so octal 0755 in a
    // test reaches Python as 493 and still means the same bits.
    run_tool({"python3", "-c", kMakeArchive, file.string(), entries.dump()}, folder_.path());
    auto bytes = bytes_of(read_text(file));
    fs::remove_all(file.parent_path());
    return bytes;
  }

  // Beside the application folder there is only what the test put there.
  void expect_nothing_left_beside() {
    // ElementsAre demands the exact list, and names_in includes hidden names, so a forgotten
    // staging folder beside Lumivale fails the second check. The third catches a write that
    // escaped upward through a path or a link.
    EXPECT_THAT(names_in(folder_.path()), ElementsAre("apps", "outside.txt"));
    EXPECT_THAT(names_in(folder_.path() / "apps"), ElementsAre("Lumivale"));
    EXPECT_EQ(read_text(folder_.path() / "outside.txt"), "untouched");
  }

  // Must stay declared before app_, whose initializer calls folder_.path(): members are
  // initialized in the order of their declaration.
  TemporaryFolder folder_;
  fs::path app_ = folder_.path() / "apps" / "Lumivale";
};

// The archive's only top folder, Lumivale.app, drops out of the paths: Lumivale.app/bin/lumivale
// lands at bin/lumivale. There are no entries for bin, lib or share, so the install has to make
// missing parents itself. The hard link reads back as an ordinary file with its target's contents.
// As the list is exact, it also proves that the old bundle's files are gone.
TEST_F(InstallTest, ReplacesTheFolderWithTheArchivedFolder) {
  const auto bytes = archive(json::array({
      {{"name", "Lumivale.app"}, {"type", "dir"}},
      {{"name", "Lumivale.app/bin/lumivale"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}},
      {{"name", "Lumivale.app/share/pages/deep/setup.html"}, {"data", "<p>setup</p>"}},
      {{"name", "Lumivale.app/lib/current"}, {"type", "symlink"}, {"target", "../bin"}},
      {{"name", "Lumivale.app/share/same.html"},
       {"type", "hardlink"},
       {"target", "Lumivale.app/share/pages/deep/setup.html"}},
  }));
  const auto installed = install_archive(bytes, app_);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  EXPECT_THAT(listing(app_),
              ElementsAre(Pair("bin", "/"), Pair("bin/lumivale", "#!/bin/sh\n"), Pair("lib", "/"),
                          Pair("lib/current", "-> ../bin"), Pair("share", "/"),
                          Pair("share/pages", "/"), Pair("share/pages/deep", "/"),
                          Pair("share/pages/deep/setup.html", "<p>setup</p>"),
                          Pair("share/same.html", "<p>setup</p>")));
  expect_nothing_left_beside();
}

// With lumivale and pages side by side there is no single folder to strip, so both land directly
// in the install folder. The leading "./" must not count as such a folder.
TEST_F(InstallTest, TakesTheTopLevelAsTheFolderWhenItHoldsMoreThanOneEntry) {
  const auto bytes = archive(json::array({
      {{"name", "./lumivale"}, {"data", "program"}},
      {{"name", "./pages/index.html"}, {"data", "page"}},
  }));
  ASSERT_TRUE(install_archive(bytes, app_).has_value());
  EXPECT_THAT(listing(app_), ElementsAre(Pair("lumivale", "program"), Pair("pages", "/"),
                                         Pair("pages/index.html", "page")));
  expect_nothing_left_beside();
}

// Only the install folder itself is removed; its parent, apps, still stands. Here there is no old
// bundle to exchange with the new one.
TEST_F(InstallTest, InstallsWhereNoFolderWasYet) {
  fs::remove_all(app_);
  ASSERT_TRUE(install_archive(archive(json::array({{{"name", "Lumivale/x"}, {"data", "1"}}})), app_)
                  .has_value());
  EXPECT_THAT(listing(app_), ElementsAre(Pair("x", "1")));
}

// Mode 04755 is 0755 with the set-user-ID bit on top. The bits are read with stat because listing
// does not show them.
TEST_F(InstallTest, KeepsTheExecutableBitButNotSetUserId) {
  const auto bytes = archive(json::array({{{"name", "App/run"}, {"data", "x"}, {"mode", 04755}}}));
  ASSERT_TRUE(install_archive(bytes, app_).has_value());
  struct stat info {};
  ASSERT_EQ(::stat((app_ / "run").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(info.st_mode & S_ISUID, 0u);
}

// One archive that must be refused. The error need only contain expected_error, so the message
// around it may change freely.
struct HostileCase {
  std::string name;
  json entries;
  std::string expected_error;
};

// GoogleTest finds this overload through the argument's type and uses it in messages, so a failure
// names the case instead of dumping its entries.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes the old bundle and the archive builder from InstallTest and adds one case as parameter.
class HostileArchiveTest : public InstallTest, public ::testing::WithParamInterface<HostileCase> {};

// The listing is taken before the install so that a partial change shows as a difference. Most
// cases put a good file ahead of the bad entry, so a refusal that comes after unpacking has begun
// must still leave no trace.
TEST_P(HostileArchiveTest, IsRefusedAndChangesNothing) {
  const auto before = listing(app_);
  const auto installed = install_archive(archive(GetParam().entries), app_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_THAT(installed.error(), HasSubstr(GetParam().expected_error));
  EXPECT_EQ(listing(app_), before);
  expect_nothing_left_beside();
}

// A braced list of pairs that each start with a string becomes a JSON object, so this is a single
// entry. It has to be wrapped in json::array to form an archive.
const json kGoodFile = {{"name", "App/ok.txt"}, {"data", "fine"}};
// Climbs six levels. Behind "App/" the first step only cancels App, and the other five still lead
// out of the archive's root; as a hard link target, which tar counts from the root, all six do.
const std::string kDeepOutside = "../../../../../../outside.txt";

// The chained cases show why checking each target as text is not enough. With self -> ".", the
// target "self/.." reads as App itself, but following self first makes it App's parent. In the
// last chained case, "self/../../outside.txt" goes from apps/Lumivale to apps, then to the folder
// above, where outside.txt lies. The lambda turns each name into part of the test's name, so names
// must be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchiveTest,
    ::testing::Values(
        HostileCase{"DotDot", json::array({kGoodFile, {{"name", "../evil"}, {"data", "x"}}}),
                    "leads out of its folder"},
        HostileCase{"DeepDotDot",
                    json::array({kGoodFile, {{"name", "App/" + kDeepOutside}, {"data", "x"}}}),
                    "leads out of its folder"},
        HostileCase{"Absolute",
                    json::array({kGoodFile,
                                 {{"name", (fs::temp_directory_path() / "lumivale-abs").string()},
                                  {"data", "x"}}}),
                    "absolute path"},
        HostileCase{"SymlinkToAbsolute",
                    json::array({kGoodFile,
                                 {{"name", "App/etc"}, {"type", "symlink"}, {"target", "/etc"}}}),
                    "leads out of its folder"},
        HostileCase{"SymlinkUpward",
                    json::array({kGoodFile,
                                 {{"name", "App/up"},
                                  {"type", "symlink"},
                                  {"target", "../../outside.txt"}}}),
                    "leads out of its folder"},
        HostileCase{"WriteThroughSymlink",
                    json::array({kGoodFile,
                                 {{"name", "App/here"}, {"type", "symlink"}, {"target", "."}},
                                 {{"name", "App/here/x"}, {"data", "x"}}}),
                    "goes through the link"},
        HostileCase{
            "ChainedSymlinks",
            json::array({kGoodFile,
                         {{"name", "App/self"}, {"type", "symlink"}, {"target", "."}},
                         {{"name", "App/parent"}, {"type", "symlink"}, {"target", "self/.."}},
                         {{"name", "App/up"}, {"type", "symlink"}, {"target", "parent/.."}}}),
            "leads out of its folder"},
        HostileCase{
            "HardlinkUpward",
            json::array({kGoodFile,
                         {{"name", "App/steal"}, {"type", "hardlink"}, {"target", kDeepOutside}}}),
            "leads out of its folder"},
        HostileCase{"HardlinkToAbsolute",
                    json::array({kGoodFile,
                                 {{"name", "App/passwd"},
                                  {"type", "hardlink"},
                                  {"target", "/etc/passwd"}}}),
                    "absolute path"},
        HostileCase{
            "HardlinkToSymlink",
            json::array({kGoodFile,
                         {{"name", "App/a/up"}, {"type", "symlink"}, {"target", ".."}},
                         {{"name", "App/up2"}, {"type", "hardlink"}, {"target", "App/a/up"}}}),
            "goes through the link"},
        // The bundle is the archive's only folder, App; its links must stay inside it, not only
        // inside the archive, since App itself is what lands at the install folder.
        HostileCase{
            "SymlinkToTheBundlesParent",
            json::array({kGoodFile, {{"name", "App/up"}, {"type", "symlink"}, {"target", ".."}}}),
            "leads out of its folder"},
        HostileCase{
            "SymlinkThroughTheArchivesFolderName",
            json::array({kGoodFile,
                         {{"name", "App/ok"}, {"type", "symlink"}, {"target", "../App/ok.txt"}}}),
            "leads out of its folder"},
        HostileCase{
            "ChainedSymlinksToTheBundlesParent",
            json::array({kGoodFile,
                         {{"name", "App/self"}, {"type", "symlink"}, {"target", "."}},
                         {{"name", "App/parent"}, {"type", "symlink"}, {"target", "self/.."}}}),
            "leads out of its folder"},
        // Dangling in the staging folder, but at the install folder it reaches outside.txt.
        HostileCase{"ChainedSymlinksThatLeaveOnlyWhenInstalled",
                    json::array({kGoodFile,
                                 {{"name", "App/self"}, {"type", "symlink"}, {"target", "."}},
                                 {{"name", "App/x"},
                                  {"type", "symlink"},
                                  {"target", "self/../../outside.txt"}}}),
                    "leads out of its folder"},
        HostileCase{"Fifo", json::array({kGoodFile, {{"name", "App/pipe"}, {"type", "fifo"}}}),
                    "neither a file, a folder nor a link"},
        // 16 MiB of zeros compress to about 16 KiB, far past 200 times the archive's size.
        HostileCase{"DecompressionBomb",
                    json::array({kGoodFile, {{"name", "App/zeros"}, {"zeros", 16 << 20}}}),
                    "more than 200 times its own size"}),
    [](const auto& info) { return info.param.name; });

// Limits that a case does not name keep the defaults of InstallLimits, so each case narrows one
// limit and leaves the rest as they are.
struct LimitCase {
  std::string name;
  InstallLimits limits;
  json entries;
  std::string expected_error;  // empty when the archive is within the limits
};

// Keeps failure messages to the case's name, as for HostileCase.
void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << c.name;
}

// The same fixture as for the hostile archives, with limits as part of the parameter.
class InstallLimitTest : public InstallTest, public ::testing::WithParamInterface<LimitCase> {};

// Covers both sides of each limit, so that a limit that refuses too much fails as well as one that
// refuses too little.
TEST_P(InstallLimitTest, AnArchivePastALimitIsRefusedAndChangesNothing) {
  const auto before = listing(app_);
  const auto installed = install_archive(archive(GetParam().entries), app_, GetParam().limits);
  // An archive within its limits really is installed, so the checks below for an unchanged folder
  // would not hold for it.
  if (GetParam().expected_error.empty()) {
    EXPECT_TRUE(installed.has_value()) << installed.error();
    return;
  }
  ASSERT_FALSE(installed.has_value());
  EXPECT_THAT(installed.error(), HasSubstr(GetParam().expected_error));
  EXPECT_EQ(listing(app_), before);
  expect_nothing_left_beside();
}

// Sixteen files of 4 KiB that do not compress: 64 KiB unpacked, about as much packed.
json sixteen_random_files() {
  json entries = json::array();
  for (int i = 0; i < 16; ++i) {
    // There is no entry for the folder App itself, so the archive holds exactly 16 entries; the
    // entry limits of 15 and 16 depend on that.
    entries.push_back({{"name", "App/f" + std::to_string(i)}, {"random", 4096}});
  }
  return entries;
}

// The limits are inclusive. Sixteen files of 4096 bytes make 65536, which a total of 64 KiB lets
// through, while one file of 65537 bytes is refused. At 61440 bytes the first fifteen files fit
// exactly and the sixteenth goes over, so the total must be counted across files. For the ratio, a
// mebibyte of zeros packs to far less than a tenth of its size, while random data stays well under
// a factor of 2.
INSTANTIATE_TEST_SUITE_P(
    Limits, InstallLimitTest,
    ::testing::Values(
        LimitCase{"OneFileOverTheTotal",
                  {.max_unpacked_bytes = 64 * 1024},
                  json::array({{{"name", "App/big"}, {"random", 64 * 1024 + 1}}}),
                  "unpacks to more than 65536 bytes"},
        LimitCase{"ManyFilesOverTheTotal",
                  {.max_unpacked_bytes = 60 * 1024},
                  sixteen_random_files(),
                  "unpacks to more than 61440 bytes"},
        LimitCase{
            "ManyFilesAtTheTotal", {.max_unpacked_bytes = 64 * 1024}, sixteen_random_files(), ""},
        LimitCase{"OverTheRatio",
                  {.max_unpacked_ratio = 10},
                  json::array({{{"name", "App/zeros"}, {"zeros", 1 << 20}}}),
                  "unpacks to more than 10 times its own size"},
        LimitCase{"WithinTheRatio", {.max_unpacked_ratio = 2}, sixteen_random_files(), ""},
        LimitCase{"TooManyEntries",
                  {.max_entries = 15},
                  sixteen_random_files(),
                  "holds more than 15 entries"},
        LimitCase{"AsManyEntriesAsAllowed", {.max_entries = 16}, sixteen_random_files(), ""}),
    [](const auto& info) { return info.param.name; });

// Each input goes through the same checks against a fresh listing, so the message that fails shows
// which input changed the bundle or got a different error.
TEST_F(InstallTest, RefusesBytesThatAreNoArchive) {
  for (const std::string garbage : {"", "not an archive at all", "\x1f\x8b\x08 truncated gzip"}) {
    const auto before = listing(app_);
    const auto installed = install_archive(bytes_of(garbage), app_);
    ASSERT_FALSE(installed.has_value()) << garbage;
    EXPECT_THAT(installed.error(), HasSubstr("update archive")) << garbage;
    EXPECT_EQ(listing(app_), before);
    expect_nothing_left_beside();
  }
}

// Installs in a child process, so that limits and kills stay out of the test process.
class ProbeInstallTest : public InstallTest {
 protected:
  // The base constructor has already made the install folder, so this only adds to the old bundle.
  // The sizes are chosen together: 100 KiB of old program fit on the 256 KiB disk of the full-disk
  // test, while 512 KiB of new program fit neither there nor under the 64 KiB file limit.
  ProbeInstallTest() {
    write_text(app_ / "lumivale", std::string(100 * 1024, 'p'));
    // Built once per test and kept, because the random data differs each time an archive is made.
    // The probe and new_bundle must install the same bytes for their results to be comparable.
    update_ = archive(json::array({
        {{"name", "App/version.txt"}, {"data", "0.1.3"}},
        {{"name", "App/lumivale"}, {"random", 512 * 1024}},
        {{"name", "App/lib/libpages.so"}, {"data", "pages"}},
        {{"name", "App/lib/current"}, {"type", "symlink"}, {"target", "libpages.so"}},
    }));
  }

  // Without a line, as when the probe is killed before it prints, `line` compares unequal to
  // "installed", and the crash test then accepts either bundle.
  struct ProbeRun {
    std::optional<std::string> line;  // "installed", "failed: ..." or "unavailable: ..."
    std::optional<int> exit_code;
  };

  // Runs the probe with `command`, the archive and `arguments`, behind `wrapper` (a tracer).
  ProbeRun start_probe(std::vector<std::string> wrapper, const std::string& command,
                       const std::vector<std::string>& arguments) {
    // The archive is written to work_, not folder_, so that it does not count as something left
    // beside the install.
    const fs::path file = work_.path() / "update.tar.gz";
    write_text(file, std::string(update_.begin(), update_.end()));
    // The wrapper has to come first: strace is then the program that is started, and the probe
    // with its arguments is what it runs. An empty wrapper starts the probe directly.
    std::vector<std::string> argv = std::move(wrapper);
    argv.insert(argv.end(), {LUMIVALE_UPDATER_INSTALL_PROBE, command, file.string()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess probe(ChildOptions{.argv = argv, .environment = {}, .working_folder = {}});
    probe.close_input();
    ProbeRun run;
    // Reading the line and waiting for the exit have a limit of 60 seconds each, so a hanging
    // probe holds up the test for about two minutes at most.
    run.line = probe.read_line(std::chrono::seconds(60));
    run.exit_code = probe.wait_for_exit(std::chrono::seconds(60));
    return run;
  }

  // A refused install also exits with 0, so the exit code only shows that the probe ran to its end
  // and got good arguments. Whether the install worked is in the returned line.
  std::string run_probe(const std::string& command, const std::vector<std::string>& arguments) {
    const auto run = start_probe({}, command, arguments);
    EXPECT_EQ(run.exit_code, 0);
    return run.line.value_or("(nothing)");
  }

  // The bundle that installing the update makes, installed here in the test process.
  std::map<std::string, std::string> new_bundle() {
    // Installs into a folder of its own under work_, so app_ keeps the old bundle for the
    // comparison. Only the parent is created, as the install makes the folder itself.
    const fs::path folder = work_.path() / "reference" / "Lumivale";
    fs::create_directories(folder.parent_path());
    const auto installed = install_archive(update_, folder);
    EXPECT_TRUE(installed.has_value()) << installed.error();
    return listing(folder);
  }

  std::vector<std::uint8_t> update_;
  TemporaryFolder work_;
};

// libarchive only warns when a write fails; the install must not take that for success.
TEST_F(ProbeInstallTest, AFileOverTheFileSizeLimitFailsTheInstallAndKeepsTheOldBundle) {
  const auto before = listing(app_);
  // With a limit of 65536 bytes the small version.txt can still be written, but the 524288 bytes
  // of App/lumivale cannot. The failure thus comes in the middle of unpacking, after a first file
  // has succeeded.
  const std::string outcome = run_probe("install", {app_.string(), std::to_string(64 * 1024)});
  EXPECT_THAT(outcome, testing::StartsWith("failed: "));
  EXPECT_THAT(outcome, HasSubstr("cannot be unpacked"));
  EXPECT_EQ(listing(app_), before);
  expect_nothing_left_beside();
}

// The probe copies app_ to its small disk and installs over the copy, so app_ itself stays
// untouched and serves as the reference afterwards. The mount is private to the probe and gone
// when it ends; what the test looks at is the copy it made in disk.after.
TEST_F(ProbeInstallTest, AFullDiskFailsTheInstallAndKeepsTheOldBundle) {
  const fs::path disk = work_.path() / "disk";
  // The probe mounts its disk on this folder and does not create it, so it must exist beforehand.
  fs::create_directories(disk);
  const std::string outcome =
      run_probe("install-on-small-disk", {app_.string(), disk.string(), "262144"});
  // Mounting needs rights that many containers and ordinary users lack. That says nothing about
  // the install, so the test is skipped, not failed.
  if (outcome.starts_with("unavailable: ")) GTEST_SKIP() << "no private tmpfs: " << outcome;
  EXPECT_THAT(outcome, testing::StartsWith("failed: "));
  EXPECT_THAT(outcome, HasSubstr("cannot be unpacked"));
  // The disk holds the old bundle, byte for byte, and nothing else.
  const fs::path after = work_.path() / "disk.after";
  EXPECT_EQ(listing(after / "apps" / "Lumivale"), listing(app_));
  EXPECT_THAT(names_in(after), ElementsAre("apps"));
  EXPECT_THAT(names_in(after / "apps"), ElementsAre("Lumivale"));
}

// Whether this process may trace its children; a container without ptrace may not.
bool can_trace() {
  // Tries it out on a harmless program. strace passes on the exit status of what it traces, so 0
  // means that tracing worked and `true` ran.
  ChildProcess strace(ChildOptions{
      .argv = {program_on_path("strace"), "-qq", "-o", "/dev/null", program_on_path("true")},
      .environment = {},
      .working_folder = {}});
  strace.close_input();
  return strace.wait_for_exit(std::chrono::seconds(60)) == 0;
}

// One point at which the probe is killed. `syscalls` is a comma-separated list in strace's own
// syntax, and `nth` counts from 1.
struct CrashCase {
  std::string name;
  std::string syscalls;  // the probe is killed as it enters the nth of these
  int nth;
};

void PrintTo(const CrashCase& c, std::ostream* out) {
  *out << c.name;
}

// Needs both the probe with its fixed archive and a crash point as parameter.
class InstallCrashTest : public ProbeInstallTest,
                         public ::testing::WithParamInterface<CrashCase> {};

// Killed anywhere, the install leaves either the old bundle or the new one, whole, in place.
TEST_P(InstallCrashTest, LeavesOneWholeBundleInPlace) {
  if (!can_trace()) GTEST_SKIP() << "this system lets no process trace another";
  // Both permitted outcomes are recorded before the kill. new_bundle installs in this process,
  // without a tracer, and so cannot be cut short by it.
  const auto old_bundle = listing(app_);
  const auto installed_bundle = new_bundle();
  const std::string& set = GetParam().syscalls;
  // An injected error makes strace skip the real call, and the signal arrives as the call is
  // entered. The nth rename, sync or removal therefore has no effect on the disk, and the test
  // sees the state just before it. The exit code is not checked, since a killed probe has no
  // normal one.
  const auto run = start_probe(
      {program_on_path("strace"), "-qq", "-o", "/dev/null", "-e", "trace=" + set, "-e",
       "inject=" + set + ":error=EIO:signal=KILL:when=" + std::to_string(GetParam().nth)},
      "install", {app_.string()});
  // Stops here if the folder is missing, because listing would throw on it and hide the clearer
  // message.
  ASSERT_TRUE(fs::is_directory(app_)) << "no bundle at the install folder";
  const auto after = listing(app_);
  if (run.line == "installed") {
    EXPECT_EQ(after, installed_bundle);  // the install made fewer such calls
  } else {
    // Comparing whole listings rules out a mixture, such as the new version.txt beside the old
    // program.
    EXPECT_TRUE(after == old_bundle || after == installed_bundle)
        << ::testing::PrintToString(after);
  }
  // What the killed install left beside the bundle is swept, and the bundle stays as it is.
  const auto swept = sweep_interrupted_install(app_);
  EXPECT_TRUE(swept.has_value()) << swept.error();
  // The sweep may neither finish the interrupted install nor undo it: whichever bundle the kill
  // left in place has to remain.
  EXPECT_EQ(listing(app_), after);
  expect_nothing_left_beside();
}

// Which of these calls stands behind a rename depends on the C library and the processor
// architecture, so all of them are named. The same goes for the removals.
constexpr const char* kRenames = "rename,renameat,renameat2";
constexpr const char* kRemovals = "unlink,unlinkat,rmdir";

// The points lie around the swap: before data is known to be on the disk, at the renames, and
// while folders are being removed. The third removal hits a deletion that is already partly done.
INSTANTIATE_TEST_SUITE_P(Crashes, InstallCrashTest,
                         ::testing::Values(CrashCase{"AtTheFirstRename", kRenames, 1},
                                           CrashCase{"AtTheSecondRename", kRenames, 2},
                                           CrashCase{"AtTheFirstSync", "fsync", 1},
                                           CrashCase{"AtTheFirstRemoval", kRemovals, 1},
                                           CrashCase{"AtTheThirdRemoval", kRemovals, 3}),
                         [](const auto& info) { return info.param.name; });

// The paths that the probe synced before it swapped the new bundle in, that swap's source, and
// the paths it synced after, as `strace -y` shows them.
struct SyncTrace {
  // Which of the two sets a path lands in depends on the swap alone; a path synced both before and
  // after is in both.
  std::set<std::string> synced_before;
  std::string swapped_folder;
  std::set<std::string> synced_after;
};

// Reads the log from top to bottom, which is the order of the calls. As long as swapped_folder is
// empty, the swap has not been seen, and synced paths count as before it.
SyncTrace read_sync_trace(const fs::path& file) {
  // The whole line must match, so a sync that failed is not counted. For example, "fsync(5</a/b>)
  // = 0" yields /a/b.
  static const std::regex sync(R"re(^fsync\(\d+<(.*)>\) = 0$)re");
  // Only a successful exchange counts as the swap, not a plain rename. The \S* leaves room for the
  // working folder that strace -y adds after AT_FDCWD, and the one captured group is the source
  // path.
  static const std::regex exchange(
      R"re(^renameat2\(AT_FDCWD\S*, "([^"]*)", AT_FDCWD\S*, "[^"]*", RENAME_EXCHANGE\) = 0$)re");
  SyncTrace trace;
  std::istringstream lines(read_text(file));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, exchange)) {
      trace.swapped_folder = match[1];
    } else if (std::regex_match(line, match, sync)) {
      (trace.swapped_folder.empty() ? trace.synced_before : trace.synced_after).insert(match[1]);
    }
  }
  return trace;
}

// Contents that reach the disk only after the swap could be lost in a power cut, leaving a new
// bundle with empty or short files. The trace therefore has to show a sync of each file and folder
// before the exchange, and one of the parent folder, which records the exchange, after it.
TEST_F(ProbeInstallTest, WritesEveryFileAndFolderToTheDiskBeforeTheSwap) {
  if (!can_trace()) GTEST_SKIP() << "this system lets no process trace another";
  const fs::path trace_file = work_.path() / "trace";
  // -y makes strace print the path behind each file descriptor; without it fsync would show only a
  // number.
  const auto run = start_probe({program_on_path("strace"), "-qq", "-y", "-o", trace_file.string(),
                                "-e", "trace=fsync,rename,renameat,renameat2"},
                               "install", {app_.string()});
  ASSERT_EQ(run.line, "installed");
  const SyncTrace trace = read_sync_trace(trace_file);
  ASSERT_FALSE(trace.swapped_folder.empty()) << "no atomic exchange:\n" << read_text(trace_file);
  const fs::path staged = trace.swapped_folder;
  // The top folder is checked on its own, because listing names only what lies under it.
  EXPECT_THAT(trace.synced_before, testing::Contains(staged.string()));
  // The new bundle now lies at app_, but it was synced under its staging path. Each name is
  // therefore put behind the staging folder: lib/libpages.so is looked up as that folder plus
  // lib/libpages.so.
  for (const auto& [name, contents] : listing(app_)) {
    if (contents.starts_with("-> ")) continue;  // links have nothing of their own to sync
    EXPECT_THAT(trace.synced_before, testing::Contains((staged / name).string()));
  }
  // The swap itself is written before the old bundle goes.
  EXPECT_THAT(trace.synced_after, testing::Contains(app_.parent_path().string()));
}

// What the sweep finds beside the install folder, and whether it must be left alone.
struct LeftoverCase {
  std::string name;
  enum Kind { folder, file, link } kind;
  bool kept;
};

// The cases pin down the name of a staging folder: a dot, the install folder's name,
// ".lumivale-staging-" and exactly six letters or digits. Five, seven or no characters, a hyphen,
// a missing dot or another folder's name each mean that it stays. The link and the file have
// fitting names and stay because of their kind alone.
TEST_F(InstallTest, TheSweepRemovesLeftStagingFoldersAndNothingElse) {
  const fs::path apps = app_.parent_path();
  // Links in the cases point here. If the sweep followed one while deleting, keep.txt would be
  // lost.
  const fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_text(elsewhere / "keep.txt", "keep");
  const std::vector<LeftoverCase> cases = {
      {".Lumivale.lumivale-staging-abc123", LeftoverCase::folder, false},
      {".Lumivale.lumivale-staging-XYZ789", LeftoverCase::folder, false},
      {".Lumivale.lumivale-staging-abc12", LeftoverCase::folder, true},
      {".Lumivale.lumivale-staging-abc1234", LeftoverCase::folder, true},
      {".Lumivale.lumivale-staging-abc-12", LeftoverCase::folder, true},
      {".Lumivale.lumivale-staging-", LeftoverCase::folder, true},
      {"Lumivale.lumivale-staging-abc123", LeftoverCase::folder, true},
      {".Other.lumivale-staging-abc123", LeftoverCase::folder, true},
      {".Lumivale.update-abc123", LeftoverCase::folder, true},
      {".Lumivale.lumivale-staging-lnk123", LeftoverCase::link, true},
      {".Lumivale.lumivale-staging-fil123", LeftoverCase::file, true},
  };
  for (const auto& c : cases) {
    const fs::path path = apps / c.name;
    switch (c.kind) {
      case LeftoverCase::folder:
        fs::create_directories(path / "unpacked" / "App");
        write_text(path / "unpacked" / "App" / "part", "half an update");
        // This link lies inside folders that are to be removed, so the sweep has to delete the
        // link itself and leave its target alone.
        fs::create_directory_symlink(elsewhere, path / "unpacked" / "App" / "out");
        break;
      case LeftoverCase::file:
        write_text(path, "a file");
        break;
      case LeftoverCase::link:
        fs::create_directory_symlink(elsewhere, path);
        break;
    }
  }
  // An install in progress holds its staging folder locked.
  const fs::path in_use = apps / ".Lumivale.lumivale-staging-inuse1";
  fs::create_directories(in_use);
  // A flock lock belongs to the open file, not to the process, so it also holds against the sweep
  // here, which opens the folder anew. It ends when the descriptor is closed, so `lock` has to
  // outlive the sweep.
  const UniqueFd lock(::open(in_use.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(lock.valid());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);

  const auto before = listing(app_);
  const auto swept = sweep_interrupted_install(app_);
  ASSERT_TRUE(swept.has_value()) << swept.error();

  for (const auto& c : cases) {
    // symlink_status looks at the entry itself, so for the link case the answer does not depend on
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(apps / c.name)), c.kept) << c.name;
  }
  EXPECT_TRUE(fs::exists(in_use));
  EXPECT_EQ(listing(app_), before);
  EXPECT_EQ(read_text(elsewhere / "keep.txt"), "keep");
}

// Even the parent folder, which the sweep would search, is missing here. That counts as success,
// not as an error.
TEST_F(InstallTest, TheSweepFindsNothingToDoWhereNothingIsInstalled) {
  fs::remove_all(folder_.path() / "apps");
  EXPECT_TRUE(sweep_interrupted_install(app_).has_value());
}

// The leftover has a fitting six-character suffix and no lock, like one from a killed install. A
// normal install has to clear it away without a separate call to the sweep.
TEST_F(InstallTest, AnInstallSweepsLeftStagingFoldersFirst) {
  const fs::path left = app_.parent_path() / ".Lumivale.lumivale-staging-left01";
  fs::create_directories(left / "unpacked");
  ASSERT_TRUE(install_archive(archive(json::array({kGoodFile})), app_).has_value());
  EXPECT_FALSE(fs::exists(left));
  expect_nothing_left_beside();
}

// A file at the install path is not taken for an old bundle that may be replaced: the install
// fails and the file keeps its contents.
TEST_F(InstallTest, RefusesAnInstallFolderThatIsAFile) {
  fs::remove_all(app_);
  write_text(app_, "a file");
  const auto installed = install_archive(archive(json::array({kGoodFile})), app_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_THAT(installed.error(), HasSubstr("is not a folder"));
  EXPECT_EQ(read_text(app_), "a file");
}

}  // namespace
}  // namespace platform
