/*
 * Checks the rules that decide whether a window may call a command. Window names and URLs are
 * tested as glob patterns, first through the matcher alone and then through grants built in
 * PermissionData. A call passes only if a grant fits its command, window and origin, plus the URL
 * for a remote page, and no denial fits as well.
 */
#include "platform/shell/command_permissions.h"

#include <gtest/gtest.h>

namespace {

using platform::CommandCaller;
using platform::OriginKind;

// A pattern has to cover the whole text, with case respected. A star takes any run of characters,
// even none, while a question mark takes exactly one: a*b*c fits aXXbYYc, but aXXbYY leaves
// nothing for the final c.
TEST(GlobMatches, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"main*", "main2", true},
      {"*", "", true},
      {"*", "anything", true},
      {"s?ttings", "settings", true},
      {"?", "", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"**", "x", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::glob_matches(c.pattern, c.text), c.matches)
        << c.pattern << " vs " << c.text;
  }
}

platform::PermissionData data_with(std::string command) {
  platform::PermissionData data;
  data.allowed_commands[command] = {
      platform::CommandGrant{{"main", "settings"}, {}, OriginKind::Local, "", {}}};
  return data;
}

// Each refused row differs from the first, allowed one in a single respect, so a failure points at
// the check that let it through.
TEST(IsCommandAllowed, OnlyGrantedWindowsWithLocalPages) {
  const auto data = data_with("get_server");
  struct Case {
    const char* command;
    const char* window;
    OriginKind origin;
    bool allowed;
  };
  const Case cases[] = {
      {"get_server", "main", OriginKind::Local, true},
      {"get_server", "settings", OriginKind::Local, true},
      {"get_server", "main", OriginKind::Remote, false},
      {"get_server", "main2", OriginKind::Local, false},
      {"get_server", "mai", OriginKind::Local, false},
      {"get_server", "other", OriginKind::Local, false},
      {"Get_server", "main", OriginKind::Local, false},
      {"get-server", "main", OriginKind::Local, false},
      {"save_server", "main", OriginKind::Local, false},
  };
  for (const auto& c : cases) {
    const CommandCaller caller{c.window, c.window, c.origin, "lumivale://localhost/setup.html"};
    EXPECT_EQ(platform::is_command_allowed(data, c.command, caller), c.allowed)
        << c.command << " from " << c.window;
  }
}

TEST(IsCommandAllowed, RemoteGrantNeedsMatchingUrlAndDenialsWin) {
  auto data = data_with("x");
  data.allowed_commands["y"] = {
      platform::CommandGrant{{"main"}, {}, OriginKind::Remote, "https://ha.example/*", {}}};
  EXPECT_TRUE(platform::is_command_allowed(
      data, "y", {"main", "main", OriginKind::Remote, "https://ha.example/lumivale"}));
  EXPECT_FALSE(platform::is_command_allowed(
      data, "y", {"main", "main", OriginKind::Remote, "https://evil.example/"}));
  // Same window and URL as the allowed call; only the origin differs, so a remote grant does not
  // extend to local pages.
  EXPECT_FALSE(platform::is_command_allowed(
      data, "y", {"main", "main", OriginKind::Local, "https://ha.example/lumivale"}));

  // The denial is a copy of the grant, so both fit the same call and the denial has to decide.
  data.denied_commands["x"] = data.allowed_commands["x"];
  EXPECT_FALSE(platform::is_command_allowed(data, "x", {"main", "main", OriginKind::Local, ""}));
}

}  // namespace
