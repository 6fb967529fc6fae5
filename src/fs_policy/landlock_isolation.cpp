// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/landlock_isolation.h"

#include <string>

namespace qls {

// Walks the isolation table in order and turns the first part that the policy asks for and the ABI
// lacks into an error.
ConfineStatus check_isolation_known(const AccessPolicy& policy, LandlockAbi abi) {
  for (const IsolationNeed& need : ISOLATION_NEEDS) {
    const bool asked =
        (policy.scoped & need.scoped) != 0 || (policy.handled_access_fs & need.access_fs) != 0;
    // Asking for signal scoping on ABI 5 fails here (5 < 6); ABI 6 passes.
    if (!asked || abi >= need.first_abi) continue;
    std::string text(need.what);
    text += " needs Landlock ABI ";
    text += std::to_string(need.first_abi);
    text += " (Linux ";
    text += need.release;
    text += "), and this kernel has ABI ";
    text += std::to_string(abi);
    return ConfineError{std::move(text)};
  }
  return Done{};
}

}  // namespace qls
