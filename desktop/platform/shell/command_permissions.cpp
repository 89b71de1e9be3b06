/*
 * Decides whether a webview may run a command by looking the command up in two tables of grants,
 * denials first. A grant applies when one of its label patterns matches the caller and the origin
 * kinds agree; a remote grant must also match the page address. A command listed in neither table
 * is refused.
 */
#include "platform/shell/command_permissions.h"

#include <algorithm>

namespace platform {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point for the last "*": linear in practice, no recursion.
  size_t p = 0, t = 0;
  // After a mismatch the last star takes one more character and matching resumes behind it: "a*c"
  // on "abcc" pairs c with the third character, finds text left over, steps back and ends on the
  // fourth.
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

bool grant_fits(const CommandGrant& grant, const CommandCaller& caller) {
  // One matching label of either kind is enough; a grant with both lists empty fits no caller.
  const bool label_fits = any_matches(grant.windows, caller.window_label) ||
                          any_matches(grant.webviews, caller.webview_label);
  if (!label_fits) return false;
  if (grant.origin == OriginKind::Local) return caller.origin == OriginKind::Local;
  return caller.origin == OriginKind::Remote &&
         glob_matches(grant.remote_url_pattern, caller.page_url);
}

bool table_grants(const CommandTable& table, std::string_view command,
                  const CommandCaller& caller) {
  const auto entry = table.find(command);
  if (entry == table.end()) return false;
  return std::any_of(entry->second.begin(), entry->second.end(),
                     [&](const CommandGrant& grant) { return grant_fits(grant, caller); });
}

}  // namespace

bool is_command_allowed(const PermissionData& permissions, std::string_view command,
                        const CommandCaller& caller) {
  // A denial counts only if it fits this caller, and then it outweighs any allowance.
  if (table_grants(permissions.denied_commands, command, caller)) return false;
  return table_grants(permissions.allowed_commands, command, caller);
}

}  // namespace platform
