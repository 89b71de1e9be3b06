/*
 * Checks the permission data that decides which commands a page may send, from the declarations up
 * to the answer for a single caller. The fixture builds the data anew for each test and offers its
 * manifests, keyed by owner, and its table of allowed commands, keyed by bridge name. The manifest
 * tests pin names and counts, and the table tests then derive the expected grants from those
 * manifests. The resolver tests at the end build their own manifests and capabilities, so that
 * they can add broken ones. Many counts are written out and depend on each other, so a new command
 * usually changes several of them together.
 */
#include "context/permission_declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "context/granted_commands.h"

namespace {

using platform::CommandCaller;
using platform::OriginKind;

// Follows one level only: each member of the default set must be a permission of the same
// manifest, or at() throws. It therefore does not work for "core", whose set names other owners'
// sets. The owner must have a default set, which is not checked.
std::set<std::string> bridge_names_of_default_set(const PermissionManifests& manifests,
                                                  const std::string& owner) {
  std::set<std::string> names;
  const auto& manifest = manifests.at(owner);
  for (const auto& identifier : manifest.default_set->permissions) {
    for (const auto& command : manifest.permissions.at(identifier).commands_allowed) {
      names.insert(bridge_command_name(owner, command));
    }
  }
  return names;
}

class PermissionDataTest : public ::testing::Test {
 protected:
  // Built before manifests() and table() are used, both of which return references into it, so
  // they stay valid for the whole test.
  const platform::PermissionData data_ = build_permission_data();
  const PermissionManifests& manifests() const { return data_.manifests; }
  const platform::CommandTable& table() const { return data_.allowed_commands; }
};

TEST(PermissionIdentifiers, AreDerivedFromTheCommandName) {
  // Underscores become hyphens after the prefix, so the identifier is not the name that a page
  // sends.
  EXPECT_EQ(allow_permission_identifier("set_autostart"), "allow-set-autostart");
  EXPECT_EQ(deny_permission_identifier("set_autostart"), "deny-set-autostart");
  EXPECT_EQ(allow_permission_identifier("download_and_install"), "allow-download-and-install");
  // The program's own commands keep their bare name. Other owners get "plugin:", the owner and a
  // bar, with a leading "core:" dropped, so "core:window" becomes "plugin:window|".
  EXPECT_EQ(bridge_command_name(kProgramManifestKey, "get_server"), "get_server");
  EXPECT_EQ(bridge_command_name("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(bridge_command_name("store", "get"), "plugin:store|get");
}

TEST_F(PermissionDataTest, SixteenManifestsByOwner) {
  std::vector<std::string> owners;
  for (const auto& [owner, manifest] : manifests()) owners.push_back(owner);
  // The comparison covers the order as well, and it is sorted: "@" comes before the letters and
  // "core" before "core:app".
  EXPECT_EQ(owners, (std::vector<std::string>{
                        "@program", "core", "core:app", "core:event", "core:image", "core:menu",
                        "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                        "global-shortcut", "launch-at-login", "link-opener", "store", "updater"}));
}

TEST_F(PermissionDataTest, CommandsAndDefaultSetsPerFamily) {
  // The default set can be much smaller than the family: core:window declares 79 commands, so 158
  // permissions, and its set holds 28. The set of global-shortcut exists but is empty, which is
  // not the same as having none.
  struct Case {
    std::string owner;
    size_t commands;
    size_t in_default_set;
  };
  const std::vector<Case> cases{
      {"core:app", 16, 8},       {"core:event", 4, 4},      {"core:image", 5, 5},
      {"core:menu", 22, 22},     {"core:path", 8, 8},       {"core:resources", 1, 1},
      {"core:tray", 12, 12},     {"core:webview", 18, 4},   {"core:window", 79, 28},
      {"launch-at-login", 3, 3}, {"global-shortcut", 5, 0}, {"store", 14, 14},
      {"updater", 4, 4},
  };
  size_t family_commands = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    const auto& manifest = manifests().at(c.owner);
    // One "allow-" and one "deny-" permission per command, nothing else.
    EXPECT_EQ(manifest.permissions.size(), 2 * c.commands);
    const auto allows =
        std::count_if(manifest.permissions.begin(), manifest.permissions.end(),
                      [](const auto& entry) { return entry.first.starts_with("allow-"); });
    EXPECT_EQ(static_cast<size_t>(allows), c.commands);
    // Asserted because the lines below dereference the optional.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), c.in_default_set);
    for (const auto& member : manifest.default_set->permissions) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      // A member has to be declared in the same manifest, which bridge_names_of_default_set relies
      // on when it looks members up.
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    if (c.owner.starts_with("core:")) family_commands += c.commands;
  }
  // The nine core families add up as 16 + 4 + 5 + 22 + 8 + 1 + 12 + 18 + 79.
  EXPECT_EQ(family_commands, 165u);
}

TEST_F(PermissionDataTest, EveryPermissionHasOneCommandAndNoOptionalFields) {
  for (const auto& [owner, manifest] : manifests()) {
    for (const auto& [identifier, permission] : manifest.permissions) {
      SCOPED_TRACE(owner + ":" + identifier);
      EXPECT_EQ(permission.identifier, identifier);
      EXPECT_FALSE(permission.description.has_value());
      EXPECT_FALSE(permission.platforms.has_value());
      EXPECT_FALSE(permission.version.has_value());
      EXPECT_FALSE(permission.scope_denied.has_value());
      // This one permission carries a scope and no command, so the checks below do not fit it. The
      // optional fields above are still checked for it, and the link opener test looks at the
      // rest.
      if (owner == "link-opener" && identifier == "allow-default-urls") continue;
      EXPECT_FALSE(permission.scope_allowed.has_value());
      const bool allow = identifier.starts_with("allow-");
      ASSERT_TRUE(allow || identifier.starts_with("deny-"));
      // An allowing permission lists its command on the allowed side and a denying one on the
      // denied side. The other list must be empty, so that no permission does both.
      const auto& listed = allow ? permission.commands_allowed : permission.commands_denied;
      const auto& other = allow ? permission.commands_denied : permission.commands_allowed;
      // The identifier check below reads the first element, so the size is asserted.
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Rebuilds the identifier from the command, which ties the two together:
      // "allow-set-autostart" has to list set_autostart and nothing else.
      EXPECT_EQ(identifier, allow ? allow_permission_identifier(listed[0])
                                  : deny_permission_identifier(listed[0]));
    }
  }
}

TEST_F(PermissionDataTest, LinkOpenerCarriesTheUrlSchemesAsAScope) {
  const auto& manifest = manifests().at("link-opener");
  EXPECT_EQ(manifest.permissions.size(), 7u);  // three commands' pairs and the scope
  const auto& urls = manifest.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allowed.empty());
  EXPECT_TRUE(urls.commands_denied.empty());
  ASSERT_TRUE(urls.scope_allowed.has_value());
  // Comparing the compact JSON text pins the order of the patterns and the absence of further
  // fields in one step.
  EXPECT_EQ(nlohmann::json(*urls.scope_allowed).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_EQ(
      manifest.default_set->permissions,
      (std::vector<std::string>{"allow-open-url", "allow-reveal-item", "allow-default-urls"}));
}

TEST_F(PermissionDataTest, ProgramAndCoreManifests) {
  const auto& program = manifests().at(std::string(kProgramManifestKey));
  std::vector<std::string> identifiers;
  for (const auto& [identifier, permission] : program.permissions)
    identifiers.push_back(identifier);
  // Eight commands give sixteen identifiers, and the sorted order puts every "allow-" before the
  // first "deny-".
  EXPECT_EQ(
      identifiers,
      (std::vector<std::string>{
          "allow-change-server", "allow-check-update", "allow-get-server", "allow-get-settings",
          "allow-install-update", "allow-save-server", "allow-set-autostart", "allow-set-window",
          "deny-change-server", "deny-check-update", "deny-get-server", "deny-get-settings",
          "deny-install-update", "deny-save-server", "deny-set-autostart", "deny-set-window"}));
  // Without a default set the program's commands have to be granted one by one. A reference to
  // "@program:default" is an error, as the resolver test below shows.
  EXPECT_FALSE(program.default_set.has_value());
  EXPECT_TRUE(program.permission_sets.empty());
  EXPECT_FALSE(program.global_scope_schema.has_value());

  const auto& core = manifests().at("core");
  // This manifest declares nothing itself. Its default set only points at the default sets of the
  // nine core families, so resolving it means following references into other manifests.
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST_F(PermissionDataTest, AllowedCommandsAreTheProgramsTheCoreDefaultsAndDragging) {
  // The 101 entries are the program's 8 commands, 92 from the core default sets and
  // start_dragging.
  ASSERT_EQ(table().size(), 101u);
  std::set<std::string> expected(kProgramCommands.begin(), kProgramCommands.end());
  EXPECT_EQ(expected.size(), 8u);
  size_t from_default_sets = 0;
  for (const auto& owner : {"core:app", "core:event", "core:image", "core:menu", "core:path",
                            "core:resources", "core:tray", "core:webview", "core:window"}) {
    const auto names = bridge_names_of_default_set(manifests(), owner);
    // Counted before merging into the set, so the sum would not hide a name that two families
    // share. It is 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92.
    from_default_sets += names.size();
    expected.insert(names.begin(), names.end());
  }
  EXPECT_EQ(from_default_sets, 92u);
  // Added by hand because the default set of core:window does not contain it. The other drag
  // command, internal_toggle_maximize, is not added here, so it must come from that set.
  expected.insert("plugin:window|start_dragging");

  std::set<std::string> granted;
  for (const auto& [command, grants] : table()) granted.insert(command);
  EXPECT_EQ(granted, expected);
  // The two commands that the pages' drag strips send.
  EXPECT_TRUE(granted.contains("plugin:window|start_dragging"));
  EXPECT_TRUE(granted.contains("plugin:window|internal_toggle_maximize"));
}

TEST_F(PermissionDataTest, GrantedPerFamily) {
  struct Case {
    // The prefix ends with the bar, so a family is not counted for another whose name merely
    // begins the same way.
    std::string prefix;
    size_t granted;
  };
  // The window family has 29, one more than its default set, because of start_dragging. The core
  // rows add up to 93, and the program's 8 commands, which have no prefix, make up the rest of the
  // 101. The zeros show that the component manifests are declared but not granted.
  const std::vector<Case> cases{
      {"plugin:app|", 8},
      {"plugin:event|", 4},
      {"plugin:image|", 5},
      {"plugin:menu|", 22},
      {"plugin:path|", 8},
      {"plugin:resources|", 1},
      {"plugin:tray|", 12},
      {"plugin:webview|", 4},
      {"plugin:window|", 29},
      {"plugin:launch-at-login|", 0},
      {"plugin:global-shortcut|", 0},
      {"plugin:link-opener|", 0},
      {"plugin:store|", 0},
      {"plugin:updater|", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const auto count = std::count_if(table().begin(), table().end(), [&](const auto& entry) {
      return entry.first.starts_with(c.prefix);
    });
    EXPECT_EQ(static_cast<size_t>(count), c.granted);
  }
}

TEST_F(PermissionDataTest, EveryEntryHasTheOneGrant) {
  for (const auto& [command, grants] : table()) {
    SCOPED_TRACE(command);
    // Asserted because front() needs an element. More than one would mean that a second capability
    // also grants the command.
    ASSERT_EQ(grants.size(), 1u);
    const auto& grant = grants.front();
    EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "settings"}));
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_EQ(grant.origin, OriginKind::Local);
    EXPECT_EQ(grant.remote_url_pattern, "");
    EXPECT_FALSE(grant.scope.has_value());
  }
}

TEST_F(PermissionDataTest, NothingDeniedAndNoScopes) {
  // The link opener's manifest does declare a scope, but nothing grants it, so none of it may
  // appear in the resolved data.
  EXPECT_TRUE(data_.denied_commands.empty());
  EXPECT_TRUE(data_.command_scopes.empty());
  EXPECT_TRUE(data_.global_scopes.empty());
}

TEST_F(PermissionDataTest, TheGeneratedTableIsTheCapabilityResolvedNow) {
  // Resolves the capability afresh and compares it with the list from granted_commands(),
  // including the order. A change to the manifests or to the capability that is not carried over
  // to that list fails here.
  const auto resolved = resolve_granted_commands(manifests(), local_pages_capability());
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const auto generated = granted_commands();
  EXPECT_EQ(*resolved, std::vector<std::string>(generated.begin(), generated.end()));
}

TEST_F(PermissionDataTest, TheBridgeLetsOnlyLocalPagesOfTheTwoWindowsThrough) {
  struct Case {
    std::string command;
    std::string window;
    OriginKind origin;
    bool allowed;
  };
  std::vector<Case> cases;
  // Each of the program's commands is tried from both windows with both origins, and then from
  // labels that must not match. "main2" and "settings-old" begin with a granted label, so they
  // would pass if only the start were compared.
  for (const auto command : kProgramCommands) {
    cases.push_back({std::string(command), "main", OriginKind::Local, true});
    cases.push_back({std::string(command), "settings", OriginKind::Local, true});
    cases.push_back({std::string(command), "main", OriginKind::Remote, false});
    cases.push_back({std::string(command), "settings", OriginKind::Remote, false});
    cases.push_back({std::string(command), "main2", OriginKind::Local, false});
    cases.push_back({std::string(command), "settings-old", OriginKind::Local, false});
    cases.push_back({std::string(command), "other", OriginKind::Local, false});
    cases.push_back({std::string(command), "", OriginKind::Local, false});
  }
  // The last three rows vary a granted command in its case, with a trailing space and as its
  // permission identifier, to show that the name has to match exactly.
  const std::vector<Case> more{
      {"plugin:window|start_dragging", "main", OriginKind::Local, true},
      {"plugin:window|internal_toggle_maximize", "settings", OriginKind::Local, true},
      {"plugin:window|start_dragging", "main", OriginKind::Remote, false},
      {"plugin:window|set_size", "main", OriginKind::Local, false},
      {"plugin:window|set_position", "settings", OriginKind::Local, false},
      {"plugin:window|show", "main", OriginKind::Local, false},
      {"plugin:window|hide", "main", OriginKind::Local, false},
      {"plugin:window|close", "settings", OriginKind::Local, false},
      {"plugin:webview|create", "main", OriginKind::Local, false},
      {"plugin:app|exit", "main", OriginKind::Local, false},
      {"Get_server", "main", OriginKind::Local, false},
      {"get_server ", "main", OriginKind::Local, false},
      {"allow-get-server", "main", OriginKind::Local, false},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  // Component commands: refused everywhere.
  for (const auto& [owner, manifest] : manifests()) {
    // Leaves the five component manifests, since the prefix covers "core" and every "core:"
    // family.
    if (owner == kProgramManifestKey || owner.starts_with("core")) continue;
    for (const auto& [identifier, permission] : manifest.permissions) {
      // Denying permissions have no allowed commands, so they add no cases, and neither does the
      // link opener's scope permission.
      for (const auto& command : permission.commands_allowed) {
        for (const auto* window : {"main", "settings"}) {
          cases.push_back({bridge_command_name(owner, command), window, OriginKind::Local, false});
        }
      }
    }
  }
  for (const auto& c : cases) {
    const auto* origin = c.origin == OriginKind::Local ? "local" : "remote";
    SCOPED_TRACE(c.command + " from " + c.window + " (" + origin + ")");
    // The URL agrees with the origin. The remote one has "lumivale" in its path, so a caller is
    // not local just because the name occurs in its address.
    const std::string url = c.origin == OriginKind::Local ? "lumivale://localhost/setup.html"
                                                          : "http://127.0.0.1:8123/lumivale?app=1";
    const CommandCaller caller{c.window, c.window, c.origin, url};
    EXPECT_EQ(platform::is_command_allowed(data_, c.command, caller), c.allowed);
  }
}

TEST(ResolveGrantedCommands, RefusesBrokenDeclarations) {
  struct Case {
    std::string reference;
    std::string error_part;
  };
  // A reference is the owner, a colon and the identifier, and the owner may contain a colon
  // itself: "core:window:allow-fly" is looked up in core:window. Without an owner it belongs to
  // the program, which is why "allow-reboot" is reported against @program. Denials and scopes are
  // refused too, although they are properly declared.
  const std::vector<Case> cases{
      {"core:nothing:default", "no manifest core:nothing"},
      {"core:window:allow-fly", "not declared by core:window"},
      {"allow-reboot", "not declared by @program"},
      {"@program:default", "has no default set"},
      {"deny-get-server", "denies commands"},
      {"core:window:deny-start-dragging", "denies commands"},
      {"link-opener:default", "carries a scope"},
      {"loop:default", "contains itself"},
  };
  auto manifests = build_permission_manifests();
  // A set that leads back to itself: loop:default holds loop:inner, which holds loop:default
  // again. The resolver has to report this instead of recursing without end.
  platform::Manifest loop;
  loop.default_set = platform::PermissionSet{"default", "", {"loop:inner"}};
  loop.permission_sets.emplace("inner", platform::PermissionSet{"inner", "", {"loop:default"}});
  manifests.emplace("loop", std::move(loop));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    // Starts from the real capability each time and appends one bad reference, so a single one is
    // enough to refuse the whole capability and the cases do not affect each other.
    Capability capability = local_pages_capability();
    capability.permissions.push_back(c.reference);
    const auto resolved = resolve_granted_commands(manifests, capability);
    // Asserted because error() may only be read from a failed result.
    ASSERT_FALSE(resolved.has_value());
    EXPECT_NE(resolved.error().find(c.error_part), std::string::npos) << resolved.error();
  }
}

TEST(ResolveGrantedCommands, SetsExpandRecursivelyAndRepeatsCollapse) {
  Capability capability;
  capability.windows = {"main"};
  // Four references name two commands. The default set of core:resources holds only its close
  // command, which the second reference repeats, and the last two name the same program permission
  // without and with its owner.
  capability.permissions = {"core:resources:default", "core:resources:allow-close",
                            "allow-get-server", "@program:allow-get-server"};
  const auto resolved = resolve_granted_commands(build_permission_manifests(), capability);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  // The order is by bridge name and not by reference, so get_server comes first although it was
  // asked for last.
  EXPECT_EQ(*resolved, (std::vector<std::string>{"get_server", "plugin:resources|close"}));
}

}  // namespace
