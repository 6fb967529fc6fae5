// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/access_policy.h"

#include "fs_policy/landlock_abi.h"

namespace qls {

AccessPolicy build_access_policy(SandboxMode mode, std::span<const WriteRoot> roots,
                                 ScopeSet scopes, std::span<const AllowedSocket> sockets) {
  const bool writes_roots = mode == SandboxMode::WorkspaceWrite;
  const bool path_sockets = scopes.has(Scope::PathSockets);

  AccessPolicy policy;
  policy.rules.reserve(1 + DEVICE_PATHS.size() + (writes_roots ? roots.size() : 0) +
                       (path_sockets ? sockets.size() : 0));

  // Reading, listing and executing everywhere.
  policy.rules.push_back(PathRule{"/", FS_READ_SET, false});
  // Devices that ordinary programs write to; a container may lack some of
  // them, which only costs their rule.
  for (const std::string_view device : DEVICE_PATHS) {
    policy.rules.push_back(PathRule{std::string(device), FS_DEVICE_SET, true});
  }
  // Roots exactly as given: the kernel resolves each one when it is opened,
  // and overlapping or repeated rules only add up.
  if (writes_roots) {
    for (const WriteRoot& root : roots) {
      policy.rules.push_back(PathRule{root, FS_WRITE_ROOT_SET, false});
    }
  }

  if (scopes.has(Scope::Signals)) policy.scoped |= LANDLOCK_SCOPE_SIGNAL;
  if (scopes.has(Scope::AbstractSockets)) policy.scoped |= LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
  // With the right handled, no rule above grants it: only the sockets named
  // (or those beneath a directory named) made outside stay reachable. The
  // kernel itself lets the domain reach the sockets it makes.
  if (path_sockets) {
    policy.handled_access_fs |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
    for (const AllowedSocket& socket : sockets) {
      policy.rules.push_back(PathRule{socket, LANDLOCK_ACCESS_FS_RESOLVE_UNIX, false});
    }
  }
  return policy;
}

}  // namespace qls
