#include "context/granted_commands.h"
#include "context/permission_declarations.h"

// The denied-command, command-scope and global-scope tables stay empty: nothing is denied and no
// granted permission carries a scope.
platform::PermissionData build_permission_data() {
  platform::PermissionData data;
  data.manifests = build_permission_manifests();
  data.allowed_commands = grant_commands(granted_commands(), local_pages_capability());
  return data;
}
