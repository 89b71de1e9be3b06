/*
 * Runs ensure_private_folder() against real paths inside a temporary folder. A missing folder has
 * to appear with mode 0700 and be accepted again on a second call, while links, files, wider
 * modes, foreign owners and absent parents have to come back as errors. The refusals are also
 * matched against a fragment of the error text, so a path turned down for the wrong reason still
 * fails.
 */
#include "platform/single_instance/internal/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tests/support/child_process.h"
#include "tests/support/temporary_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// lstat() does not follow a symbolic link, so a link would show its own mode. The 07777 mask keeps
// the set-id and sticky bits, so 01700 would not pass for 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(PrivateFolder, CreatesAMissingFolderForTheOwnerOnly) {
  lumivale_test::TemporaryFolder parent;
  fs::path folder = parent.path() / "mine";
  mode_t previous = ::umask(0);  // even a permissive umask must not open it up
  auto made = ensure_private_folder(folder);
  ::umask(previous);
  // Asserted after the umask is restored: a failing ASSERT leaves the test at once, and the umask
  // belongs to the whole process.
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_TRUE(ensure_private_folder(folder)) << "an existing private folder is fine";
}

TEST(PrivateFolder, RefusesWhatOthersCouldReachOrSwap) {
  lumivale_test::TemporaryFolder parent;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string expected;
  };
  const Case cases[] = {
      {"symbolic link to our own private folder",
       [&](const fs::path& p) {
         // The target is itself private, which leaves the link as the one reason to refuse.
         fs::create_directory(parent.path() / "target");
         fs::permissions(parent.path() / "target", fs::perms::owner_all);
         fs::create_symlink(parent.path() / "target", p);
       },
       "symbolic link"},
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "not a folder"},
      {"folder the group can read",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       "mode 0750"},
      {"folder anyone can write",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::all);
       },
       "mode 0777"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = parent.path() / ("case" + std::to_string(index++));
    c.make(folder);
    auto result = ensure_private_folder(folder);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.expected), std::string::npos) << result.error();
  }
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  lumivale_test::TemporaryFolder parent;
  fs::path folder = parent.path() / "theirs";
  fs::create_directory(folder);
  // Mode 0700 rules out a refusal over permissions, so the owner must be the reason.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto result = ensure_private_folder(folder);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("another user"), std::string::npos) << result.error();
}

TEST(PrivateFolder, MissingParentIsAnError) {
  lumivale_test::TemporaryFolder parent;
  auto result = ensure_private_folder(parent.path() / "absent" / "child");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot create"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace platform
