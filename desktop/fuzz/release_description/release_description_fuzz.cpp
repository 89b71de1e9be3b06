// The release description that the update service answers, and the trusted comment that an
// archive's signature carries. The first byte chooses the running version and what the rest is:
// even, a release description; odd, a trusted comment checked against an offered release. An
// offer is always newer than the running version, its version text reads back as its version,
// and the comment that a release is signed with is accepted for exactly that release.

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/updater/release_description.h"

namespace {

using platform::SemanticVersion;

constexpr std::string_view kPlatform = "linux-x86_64";

const std::array<SemanticVersion, 4>& running_versions() {
  static const std::array<SemanticVersion, 4> versions{
      platform::parse_semantic_version("0.1.2").value(),
      platform::parse_semantic_version("0.0.0").value(),
      platform::parse_semantic_version("1.0.0-rc.1").value(),
      platform::parse_semantic_version("99.0.0+build.7").value()};
  return versions;
}

void check_version_text(std::string_view text) {
  const auto strict = platform::parse_semantic_version(text);
  const auto release = platform::parse_release_version(text);
  if (strict) {
    FUZZ_CHECK(platform::to_string(*strict) == text, std::string(text));
    FUZZ_CHECK(release && *release == *strict, std::string(text));
  }
  if (release) {
    FUZZ_CHECK(platform::to_string(*release) == platform::without_v_prefix(text),
               std::string(text));
    FUZZ_CHECK(*release == *release && !(*release < *release), std::string(text));
  }
}

void check_description(std::string_view text, const SemanticVersion& running) {
  const auto read = platform::read_release_description(text, kPlatform, running);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded() && json.is_object() && json.contains("version") &&
      json["version"].is_string()) {
    check_version_text(json["version"].get<std::string>());
  }
  if (!read) {
    FUZZ_CHECK(!read.error().empty(), std::string(text));
    return;
  }
  FUZZ_CHECK(!json.is_discarded() && json.is_object(), std::string(text));
  const auto offered = platform::parse_release_version(json["version"].get<std::string>());
  FUZZ_CHECK(offered.has_value(), std::string(text));
  if (!read->has_value()) {
    FUZZ_CHECK(*offered <= running, std::string(text));
    return;
  }
  const platform::UpdateDescription& update = **read;
  FUZZ_CHECK(update.version > running, std::string(text));
  FUZZ_CHECK(update.version == *offered, std::string(text));
  FUZZ_CHECK(update.version_text == platform::to_string(update.version), update.version_text);
  FUZZ_CHECK(!update.download_url.empty() && !update.signature.empty(), std::string(text));
  FUZZ_CHECK(update.platform_key == kPlatform, update.platform_key);

  const std::string comment = platform::release_trusted_comment(update.version, kPlatform);
  FUZZ_CHECK(platform::check_release_comment(comment, update).has_value(), comment);
  FUZZ_CHECK(!platform::check_release_comment(
                 platform::release_trusted_comment(update.version, "linux-aarch64"), update),
             comment);
  FUZZ_CHECK(!platform::check_release_comment(platform::release_trusted_comment(running, kPlatform),
                                              update),
             comment);
}

void check_comment(std::string_view comment, const SemanticVersion& offered) {
  platform::UpdateDescription update;
  update.version = offered;
  update.version_text = platform::to_string(offered);
  update.platform_key = std::string(kPlatform);
  const auto checked = platform::check_release_comment(comment, update);
  if (comment == platform::release_trusted_comment(offered, kPlatform)) {
    FUZZ_CHECK(checked.has_value(), std::string(comment));
  }
  if (!checked) {
    // Only a comment that names a release, and another one, is refused.
    FUZZ_CHECK(comment.starts_with("lumivale "), std::string(comment));
    FUZZ_CHECK(comment != platform::release_trusted_comment(offered, kPlatform),
               std::string(comment));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumivale_fuzz::Input input(data, size);
  const std::uint8_t first = input.byte();
  const SemanticVersion& version = running_versions()[(first >> 1) % running_versions().size()];
  const std::string_view rest = input.rest();
  if ((first & 1) == 0) {
    check_description(rest, version);
  } else {
    check_version_text(rest);
    check_comment(rest, version);
  }
  return 0;
}
