// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/access_policy.h"

#include <algorithm>

#include "fs_policy/hiding.h"
#include "fs_policy/landlock_abi.h"

namespace qls {

namespace {

// Reading, listing and executing beneath "/" or the read directories. A
// folder that holds a hidden path is granted entry by entry instead,
// through the folders on the way to it; one at or beneath a hidden path
// gets nothing.
void add_read_rules(AccessPolicy& policy, const Visibility& visibility) {
  const std::span<const HiddenPath> hidden = visibility.hidden;
  if (hidden.empty()) {
    for (const ReadDir& dir : visibility.read_dirs) {
      policy.rules.push_back(PathRule{dir, FS_READ_SET, false});
    }
    return;
  }
  const std::vector<std::string> whole_tree = {"/"};
  const std::vector<std::string>& bases =
      visibility.read_dirs.empty() ? whole_tree : visibility.read_dirs;
  std::vector<std::string> holding;
  for (const std::string& base : bases) {
    const bool hidden_itself = std::any_of(
        hidden.begin(), hidden.end(), [&](const HiddenPath& h) { return path_within(base, h); });
    const bool holds_hidden = std::any_of(
        hidden.begin(), hidden.end(), [&](const HiddenPath& h) { return path_within(h, base); });
    if (hidden_itself) continue;
    if (holds_hidden) {
      holding.push_back(base);
    } else {
      policy.rules.push_back(PathRule{base, FS_READ_SET, false});
    }
  }
  policy.hiding = hiding_ancestors(holding, hidden);
}

}  // namespace

AccessPolicy build_access_policy(SandboxMode mode, std::span<const WriteRoot> roots,
                                 ScopeSet scopes, std::span<const AllowedSocket> sockets,
                                 const Visibility& visibility) {
  const bool writes_roots = mode == SandboxMode::WorkspaceWrite;
  const bool path_sockets = scopes.has(Scope::PathSockets);

  AccessPolicy policy;
  policy.rules.reserve(visibility.read_dirs.size() + 1 + DEVICE_PATHS.size() +
                       (writes_roots ? roots.size() : 0) + (path_sockets ? sockets.size() : 0));

  const std::span<const HiddenPath> hidden = visibility.hidden;
  const auto hidden_at_or_above = [hidden](std::string_view path) {
    return std::any_of(hidden.begin(), hidden.end(),
                       [path](const HiddenPath& h) { return path_within(path, h); });
  };
  if (visibility.read_dirs.empty() && hidden.empty()) {
    // Reading, listing and executing everywhere.
    policy.rules.push_back(PathRule{"/", FS_READ_SET, false});
  } else {
    add_read_rules(policy, visibility);
  }
  // Devices that ordinary programs write to; a container may lack some of
  // them, which only costs their rule.
  for (const std::string_view device : DEVICE_PATHS) {
    if (hidden_at_or_above(device)) continue;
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
