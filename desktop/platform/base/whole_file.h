#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace platform {

// The contents of a regular file. Anything else (a folder, a device, a pipe) is refused without
// waiting on it.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Replaces `target` with `contents` so that, whatever happens during the call (a crash, SIGKILL,
// a full disk), the path afterwards names either the complete old file or the complete new one.
// The bytes go to a fresh temporary file (mode 0600) in the same folder, are flushed to disk and
// renamed over the target; the folder is flushed too, so the rename itself survives a power loss.
// The folder and its parents are created when missing. On failure the temporary is removed and
// the old file is left as it was.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Removes temporaries that an interrupted replace_file_atomically left next to `target`. Only
// call it while no other writer of the same target is at work.
void remove_abandoned_temporaries(const std::filesystem::path& target);

}  // namespace platform
