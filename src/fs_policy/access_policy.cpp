// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/access_policy.h"

namespace qls {

AccessPolicy build_access_policy(SandboxMode mode, std::span<const WriteRoot> roots) {
  const bool writes_roots = mode == SandboxMode::WorkspaceWrite;

  AccessPolicy policy;
  policy.rules.reserve(1 + DEVICE_PATHS.size() + (writes_roots ? roots.size() : 0));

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
  return policy;
}

}  // namespace qls
