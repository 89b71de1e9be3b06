/*
 * Turns version text into a SemanticVersion, orders such values and writes them back. Parsing cuts
 * the text from the right, build metadata first and pre-release next, so that three dot-separated
 * numbers remain; the first rule broken ends it with an error. Comparison goes field by field and
 * stops at the first difference, with both identifier lists sharing one set of rules. Numbers must
 * fit in 64 bits, while numeric identifiers stay text and may have any length.
 */
#include "platform/semver/semver.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace platform {
namespace {

constexpr std::uint64_t kMaxNumber = std::numeric_limits<std::uint64_t>::max();

std::unexpected<std::string> invalid(std::string_view reason) {
  return failure("invalid semantic version: " + std::string(reason));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::ranges::all_of(identifier, is_digit);
}

// Gives at least one part, and keeps empty ones: "" yields one empty part and "1..3" yields "1",
// "" and "3", so callers can reject the gaps. The parts are views into `text` and must not outlive
// it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view name) {
  const std::string name_text(name);
  if (text.empty()) return invalid("the " + name_text + " number is missing");
  if (!is_numeric(text)) return invalid("the " + name_text + " number is not a decimal number");
  if (text.size() > 1 && text.front() == '0') {
    return invalid("the " + name_text + " number has a leading zero");
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161, a next digit 5 gives exactly the maximum and passes; for a digit 6 the
    // bound drops to 1844674407370955160 and the number is refused.
    if (value > (kMaxNumber - digit) / 10)
      return invalid("the " + name_text + " number is too large");
    value = value * 10 + digit;
  }
  return value;
}

enum class IdentifierKind { pre_release, build };

Result<std::vector<std::string>> parse_identifiers(std::string_view text, IdentifierKind kind) {
  const std::string_view name =
      kind == IdentifierKind::pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> identifiers;
  for (const std::string_view identifier : split(text, '.')) {
    if (identifier.empty()) return invalid(std::string(name) + " has an empty identifier");
    if (!std::ranges::all_of(identifier, is_identifier_char)) {
      return invalid(std::string(name) + " has a character other than 0-9, A-Z, a-z and \"-\"");
    }
    // Build metadata may keep leading zeros; a numeric pre-release identifier may not.
    if (kind == IdentifierKind::pre_release && is_numeric(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return invalid("a numeric pre-release identifier has a leading zero");
    }
    // Copied into a string, so the parsed version does not depend on the caller's text.
    identifiers.emplace_back(identifier);
  }
  return identifiers;
}

std::string_view without_leading_zeros(std::string_view digits) {
  // For all zeros the search returns npos, which substr would reject by throwing; the minimum
  // turns it into the size, so "000" becomes an empty text, the smallest value.
  return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
}

// Numeric identifiers of any length compare by value. Build metadata may spell one value in
// several ways ("1", "01"); those still differ, the shorter text first, so that only equal texts
// compare equal.
std::strong_ordering compare_numeric(std::string_view left, std::string_view right) {
  const std::string_view left_value = without_leading_zeros(left);
  const std::string_view right_value = without_leading_zeros(right);
  // Without leading zeros the longer number is the larger one: "10" beats "9", although plain text
  // order says otherwise. At equal length, text order and numeric order agree.
  if (left_value.size() != right_value.size()) return left_value.size() <=> right_value.size();
  if (const auto order = left_value.compare(right_value) <=> 0; order != 0) return order;
  return left.size() <=> right.size();
}

std::strong_ordering compare_identifiers(const std::string& left, const std::string& right) {
  const bool left_numeric = is_numeric(left);
  const bool right_numeric = is_numeric(right);
  if (left_numeric && right_numeric) return compare_numeric(left, right);
  // A numeric identifier ranks below one with a letter or "-", so 1.0.0-1 comes before
  // 1.0.0-alpha.
  if (left_numeric != right_numeric) {
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Plain character order, in which capitals precede small letters: "RC" sorts before "alpha".
  return left.compare(right) <=> 0;
}

// Identifier by identifier; a list ranks above its own prefix.
std::strong_ordering compare_lists(const std::vector<std::string>& left,
                                   const std::vector<std::string>& right) {
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                right.end(), compare_identifiers);
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& left, const SemanticVersion& right) {
  if (const auto order = left.major <=> right.major; order != 0) return order;
  if (const auto order = left.minor <=> right.minor; order != 0) return order;
  if (const auto order = left.patch <=> right.patch; order != 0) return order;
  // A release ranks above every pre-release of the same numbers.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When both are releases the two lists are empty and compare equal, which leaves the decision to
  // the build metadata.
  if (const auto order = compare_lists(left.pre_release, right.pre_release); order != 0) {
    return order;
  }
  return compare_lists(left.build, right.build);
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return invalid("the text is empty");

  std::string_view rest = text;
  // An optional tells an absent part from an empty one: "1.0.0" has no build metadata, while
  // "1.0.0+" has an empty one, which parse_identifiers refuses.
  std::optional<std::string_view> build_text;
  // The "+" must be found before the "-", since build metadata may itself contain "-": "1.0.0+a-b"
  // has build "a-b" and no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
  }
  // The core holds no "-", so the first one starts the pre-release.
  std::optional<std::string_view> pre_release_text;
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_release_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }

  const std::vector<std::string_view> core = split(rest, '.');
  // Only the count is checked here; "1..3" passes with three parts and then fails in parse_number
  // as a missing minor number.
  if (core.size() != 3) return invalid("expected three numbers major.minor.patch");

  SemanticVersion version;
  auto major = parse_number(core[0], "major");
  if (!major) return failure(std::move(major).error());
  auto minor = parse_number(core[1], "minor");
  if (!minor) return failure(std::move(minor).error());
  auto patch = parse_number(core[2], "patch");
  if (!patch) return failure(std::move(patch).error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  if (pre_release_text) {
    auto identifiers = parse_identifiers(*pre_release_text, IdentifierKind::pre_release);
    if (!identifiers) return failure(std::move(identifiers).error());
    version.pre_release = std::move(*identifiers);
  }
  if (build_text) {
    auto identifiers = parse_identifiers(*build_text, IdentifierKind::build);
    if (!identifiers) return failure(std::move(identifiers).error());
    version.build = std::move(*identifiers);
  }
  return version;
}

std::string_view without_v_prefix(std::string_view text) {
  // Removes a single "v" at most, so "vv1.0.0" still fails to parse.
  if (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

Result<SemanticVersion> parse_release_version(std::string_view text) {
  return parse_semantic_version(without_v_prefix(text));
}

std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // An empty list adds nothing, not even its lead character. Since parsing refuses leading zeros
  // in the three numbers, a parsed version is written back as the same text.
  auto append_list = [&text](char lead, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += identifiers[i];
    }
  };
  append_list('-', version.pre_release);
  append_list('+', version.build);
  return text;
}

}  // namespace platform
