/*
 * Makes a uniquely named folder with mkdtemp and deletes the whole tree on destruction, ignoring
 * errors so that cleanup cannot fail a test.
 */
#include "tests/support/temporary_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace lumivale_test {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "lumivale-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so `pattern` then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // Tests make folders read-only or unreadable; give them back so that removal reaches inside.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto entry = fs::recursive_directory_iterator(path_, ignored);
       entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
    // Permissions are widened before the increment that enters the folder. Links are left out
    // because the change would follow them to folders outside this tree.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

}  // namespace lumivale_test
