#pragma once

#include <filesystem>

#include "platform/base/result.h"

namespace platform {

// Makes `folder` usable for files that only this user may reach: creates it with mode 0700 when
// it is missing (its parent must exist), and refuses it when it is a symbolic link, not a folder,
// owned by another user, or open to the group or to others.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace platform
