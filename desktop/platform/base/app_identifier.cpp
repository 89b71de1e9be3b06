/*
 * Tests a program identifier for emptiness, length, first character and then every character, and
 * answers with the text of the first rule broken.
 */
#include "platform/base/app_identifier.h"

#include <string>

namespace platform {
namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;

// Plain range comparisons keep the locale out of it, and the bytes of a non-ASCII letter fail.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_identifier_char(char c) {
  return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
}

}  // namespace

Status check_app_identifier(std::string_view identifier) {
  if (identifier.empty()) return failure("the program identifier is empty");
  if (identifier.size() > kMaxIdentifierBytes) {
    return failure("the program identifier is longer than " + std::to_string(kMaxIdentifierBytes) +
                   " bytes");
  }
  // This refuses "." and "..", which the character loop alone would let through.
  if (!is_ascii_alnum(identifier.front())) {
    return failure("the program identifier must start with a letter or digit");
  }
  for (char c : identifier) {
    if (!is_identifier_char(c)) {
      return failure("the program identifier may hold only letters, digits, '.', '_' and '-'");
    }
  }
  return {};
}

}  // namespace platform
