// SPDX-License-Identifier: Apache-2.0
// Putting an AccessPolicy on the calling process through Landlock, best effort
// by the running kernel's ABI. Private to the filesystem confinement; the rest
// of the program uses apply_access_policy(const AccessPolicy&).
#pragma once

#include "common/confine_error.h"
#include "common/result.h"
#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_kernel.h"

namespace qls {

enum class EnforcementLevel {
  Full,        // a ruleset is in force and no requested right was dropped
  Partial,     // a ruleset is in force, but some requested right was left out
  Unenforced,  // no ruleset exists; nothing is restricted
};

// Confines the calling process through `kernel`. Succeeds with Full or
// Partial; Unenforced is a failure. Once restricted, the process stays so,
// and no_new_privs stays set even when a later step fails.
Result<EnforcementLevel, ConfineError> apply_access_policy(const AccessPolicy& policy,
                                                           LandlockKernel& kernel);

}  // namespace qls
