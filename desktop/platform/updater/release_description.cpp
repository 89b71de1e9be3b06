/*
 * Turns the service's JSON answer into an UpdateDescription, and later compares an archive's
 * signed comment with that description. Reading asks first whether the text is a JSON object, then
 * whether its version is greater than the running one, and after that where this platform's
 * download is. The functions that write and read the signed comment share one product word and one
 * three-word form, so they must change together.
 */
#include "platform/updater/release_description.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

using nlohmann::json;

// Returns just the error side, so one helper serves functions with different Result types.
std::unexpected<std::string> bad_description(const std::string& reason) {
  return failure("the release description " + reason);
}

// A text member, or nothing when it is missing or not text.
std::optional<std::string> text_member(const json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

struct Download {
  std::string url;
  std::string signature;
};

// `where` becomes part of the message, as in "the release description entry for linux-x86_64 has
// no "url" text". An empty text counts as missing.
Result<Download> download_of(const json& object, const std::string& where) {
  auto url = text_member(object, "url");
  auto signature = text_member(object, "signature");
  if (!url || url->empty()) return bad_description(where + " has no \"url\" text");
  if (!signature || signature->empty()) {
    return bad_description(where + " has no \"signature\" text");
  }
  return Download{std::move(*url), std::move(*signature)};
}

// Accepts two shapes: a "platforms" object with an entry per platform key, or, when that member is
// absent, the url and signature at the top level. In the second shape the key plays no part in
// finding the download.
Result<Download> platform_download(const json& description, std::string_view platform_key) {
  const auto platforms = description.find("platforms");
  if (platforms == description.end()) return download_of(description, "top level");
  if (!platforms->is_object()) return bad_description("has a \"platforms\" that is no object");
  const auto entry = platforms->find(platform_key);
  if (entry == platforms->end()) {
    return bad_description("has no entry for the platform " + std::string(platform_key));
  }
  if (!entry->is_object()) {
    return bad_description("has an entry for " + std::string(platform_key) + " that is no object");
  }
  return download_of(*entry, "entry for " + std::string(platform_key));
}

constexpr std::string_view kReleaseCommentProduct = "lumivale";

// `platform_key` points into the comment that was read, so this must not outlive that text.
struct ReleaseComment {
  SemanticVersion version;
  std::string_view platform_key;
};

// The version and platform of a comment of the form "lumivale <version> <platform-key>".
std::optional<ReleaseComment> read_release_comment(std::string_view comment) {
  std::vector<std::string_view> words;
  // Empty words are kept, so the spacing must be exact: two spaces after "lumivale" make four
  // words, and the comment is not read as a release. At the last word `space` is the text's size,
  // so `start` passes it and the loop ends.
  for (std::size_t start = 0; start <= comment.size();) {
    const auto space = std::min(comment.find(' ', start), comment.size());
    words.push_back(comment.substr(start, space - start));
    start = space + 1;
  }
  if (words.size() != 3 || words[0] != kReleaseCommentProduct || words[2].empty()) {
    return std::nullopt;
  }
  auto version = parse_release_version(words[1]);
  if (!version) return std::nullopt;
  return ReleaseComment{std::move(*version), words[2]};
}

}  // namespace

// The result must read back through read_release_comment; a platform key with a space in it would
// make a fourth word.
std::string release_trusted_comment(const SemanticVersion& version, std::string_view platform_key) {
  return std::string(kReleaseCommentProduct) + " " + to_string(version) + " " +
         std::string(platform_key);
}

Status check_release_comment(std::string_view trusted_comment, const UpdateDescription& update) {
  const auto release = read_release_comment(trusted_comment);
  if (!release) return {};
  if (release->version != update.version) {
    return failure("the update archive was signed as version " + to_string(release->version) +
                   ", not as the offered " + to_string(update.version));
  }
  if (release->platform_key != update.platform_key) {
    return failure("the update archive was signed for the platform " +
                   std::string(release->platform_key) + ", not for " + update.platform_key);
  }
  return {};
}

Result<std::optional<UpdateDescription>> read_release_description(
    std::string_view json_text, std::string_view platform_key,
    const SemanticVersion& running_version) {
  // Without exceptions, bad JSON gives a discarded value, which has to be tested before any member
  // is looked up.
  const json description = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (description.is_discarded()) return bad_description("is not JSON");
  if (!description.is_object()) return bad_description("is not a JSON object");

  const auto version_text = text_member(description, "version");
  if (!version_text) return bad_description("has no \"version\" text");
  auto version = parse_release_version(*version_text);
  if (!version) return bad_description("offers a bad version: " + version.error());
  // Leaves before the platform entry is read, so a missing or bad entry is an error only for a
  // newer version.
  if (*version <= running_version) return std::nullopt;

  auto download = platform_download(description, platform_key);
  if (!download) return failure(std::move(download).error());

  UpdateDescription update;
  // Has to come before the next line, which moves the version away.
  update.version_text = to_string(*version);
  update.version = std::move(*version);
  update.notes = text_member(description, "notes");
  update.pub_date = text_member(description, "pub_date");
  update.download_url = std::move(download->url);
  update.signature = std::move(download->signature);
  update.platform_key = std::string(platform_key);
  return update;
}

}  // namespace platform
