// Expands a capability's permission references into the commands it allows. Run when the program
// is built (tools/permission_table_builder) and by the tests, never at start-up.

#include <algorithm>

#include "context/permission_declarations.h"

namespace {

// Both parts are owned strings, so a reference stays valid whatever happens to the text it was
// read from.
struct Reference {
  std::string owner;
  std::string identifier;
};

// "<owner>:<identifier>" splits at the last colon, since family owners hold one themselves
// ("core:window:default"); a bare identifier belongs to the manifest that names it.
Reference parse_reference(std::string_view text, std::string_view current_owner) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(current_owner), std::string(text)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Walks references depth first and gathers bridge names in commands_. expand() and expand_set()
// call each other, and grant() is where a walk ends. After a failure the open sets and the
// commands gathered so far remain, so a resolver that has failed must be dropped.
class Resolver {
 public:
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  platform::Status expand(std::string_view text, std::string_view current_owner) {
    const auto reference = parse_reference(text, current_owner);
    const auto manifest = manifests_.find(reference.owner);
    if (manifest == manifests_.end()) {
      return platform::failure("permission " + std::string(text) + ": no manifest " +
                               reference.owner);
    }
    // "default" is handled before the named sets and permissions, so an entry of that name in
    // either map would not be reached.
    if (reference.identifier == "default") {
      if (!manifest->second.default_set) {
        return platform::failure("permission " + std::string(text) + ": " + reference.owner +
                                 " has no default set");
      }
      return expand_set(reference, *manifest->second.default_set);
    }
    // Sets are searched before permissions: if both had the same identifier, the set would win.
    const auto set = manifest->second.permission_sets.find(reference.identifier);
    if (set != manifest->second.permission_sets.end()) return expand_set(reference, set->second);
    const auto permission = manifest->second.permissions.find(reference.identifier);
    if (permission == manifest->second.permissions.end()) {
      return platform::failure("permission " + std::string(text) + ": not declared by " +
                               reference.owner);
    }
    return grant(reference, permission->second);
  }

  // Callable only on an expiring resolver, since it moves the list out. Different sets may bring
  // in the same command, and std::unique removes only neighbours, so the sort has to come first.
  std::vector<std::string> take_commands() && {
    std::sort(commands_.begin(), commands_.end());
    commands_.erase(std::unique(commands_.begin(), commands_.end()), commands_.end());
    return std::move(commands_);
  }

 private:
  platform::Status expand_set(const Reference& reference, const platform::PermissionSet& set) {
    const auto key = reference.owner + ":" + reference.identifier;
    // open_sets_ holds the sets on the current path, not all those seen. A set that is reached
    // twice by separate paths is expanded twice, which is no error; only one that is still open is
    // a cycle.
    if (std::find(open_sets_.begin(), open_sets_.end(), key) != open_sets_.end()) {
      return platform::failure("permission set " + key + " contains itself");
    }
    open_sets_.push_back(key);
    for (const auto& member : set.permissions) {
      // The set's owner becomes the current owner, so a bare "allow-listen" inside
      // "core:event:default" is looked up in "core:event".
      if (auto expanded = expand(member, reference.owner); !expanded) return expanded;
    }
    open_sets_.pop_back();
    return {};
  }

  // Only plain command permissions can be granted here: the program keeps its denied-command and
  // scope tables empty, so a deny list or a scope in a granted permission is a declaration error.
  platform::Status grant(const Reference& reference, const platform::Permission& permission) {
    const auto name = reference.owner + ":" + reference.identifier;
    if (!permission.commands_denied.empty()) {
      return platform::failure("permission " + name + " denies commands and cannot be granted");
    }
    // This is what stops "allow-default-urls" of the link opener, which has a scope and no
    // commands.
    if (permission.scope_allowed || permission.scope_denied) {
      return platform::failure("permission " + name + " carries a scope and cannot be granted");
    }
    for (const auto& command : permission.commands_allowed) {
      commands_.push_back(bridge_command_name(reference.owner, command));
    }
    return {};
  }

  // Held by reference: the manifests must outlive the resolver.
  const PermissionManifests& manifests_;
  std::vector<std::string> open_sets_;
  std::vector<std::string> commands_;
};

}  // namespace

platform::Result<std::vector<std::string>> resolve_granted_commands(
    const PermissionManifests& manifests, const Capability& capability) {
  Resolver resolver(manifests);
  for (const auto& reference : capability.permissions) {
    // A bare reference in a capability, such as "allow-get-server", belongs to the program's
    // manifest. The first reference that fails ends the resolution, and no partial list is
    // returned.
    if (auto expanded = resolver.expand(reference, kProgramManifestKey); !expanded) {
      return platform::failure(std::move(expanded).error());
    }
  }
  return std::move(resolver).take_commands();
}

// Takes commands that are already resolved and does not look at the capability's permissions; only
// its windows, webviews and origin go into the grants. Each entry gets its own copy of them.
platform::CommandTable grant_commands(std::span<const std::string_view> commands,
                                      const Capability& capability) {
  platform::CommandTable table;
  for (const auto command : commands) {
    table.emplace(command,
                  std::vector{platform::CommandGrant{
                      capability.windows, capability.webviews, capability.origin, "", {}}});
  }
  return table;
}
