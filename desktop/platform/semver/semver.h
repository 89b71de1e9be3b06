#pragma once

// Semantic versions (Semantic Versioning 2.0.0): reading, writing and ordering.
//
// The order is the one the update check uses: major, minor and patch as numbers, then the
// pre-release by SemVer precedence, then the build metadata as the last tie-break. Unlike plain
// SemVer precedence, two versions that differ only in their build metadata are therefore not
// equal, so that ordering and equality always agree.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace platform {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-": all digits (numeric) or containing a letter or "-".
  std::vector<std::string> pre_release;
  // Dot-separated identifiers after "+".
  std::vector<std::string> build;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
  friend std::strong_ordering operator<=>(const SemanticVersion& left,
                                          const SemanticVersion& right);
};

// Reads a strict SemVer 2.0.0 text such as "1.2.3-rc.1+build.5". A leading "v" is an error here.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The text without one leading "v", for sources that write releases as "v1.2.3".
std::string_view without_v_prefix(std::string_view text);

// Reads a version that may carry one leading "v" ("v0.1.3" reads as 0.1.3).
Result<SemanticVersion> parse_release_version(std::string_view text);

// "major.minor.patch", then "-" and the pre-release and "+" and the build metadata when present.
std::string to_string(const SemanticVersion& version);

}  // namespace platform
