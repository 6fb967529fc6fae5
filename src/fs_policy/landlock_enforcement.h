// SPDX-License-Identifier: Apache-2.0
// Putting an AccessPolicy on the calling process through Landlock, best effort
// by the running kernel's ABI. Private to the filesystem confinement; the rest
// of the program uses apply_access_policy(const AccessPolicy&).
#pragma once

#include <cstdint>

#include "common/confine_error.h"
#include "common/result.h"
#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_kernel.h"

namespace qls {

// The rights an AccessPolicy handles only where the kernel knows them
// (handled_access_net_where_known) never count as requested here.
enum class EnforcementLevel {
  Full,        // a ruleset is in force and no requested right was dropped
  Partial,     // a ruleset is in force, but some requested right was left out
  Unenforced,  // no ruleset exists; nothing is restricted
};

// How much of one request for rights is still in force once trimmed to
// `kept`: all of it, some of it, or none.
constexpr EnforcementLevel level_kept(std::uint64_t requested, std::uint64_t kept) {
  if (kept == 0) return EnforcementLevel::Unenforced;
  return kept == requested ? EnforcementLevel::Full : EnforcementLevel::Partial;
}

// The level of the whole confinement after one more request was trimmed to
// `step`. Without a ruleset nothing can be in force, whatever follows; with
// one, the whole stays Full only while every request kept all it asked for.
constexpr EnforcementLevel merge_enforcement(EnforcementLevel so_far, EnforcementLevel step) {
  if (so_far == EnforcementLevel::Unenforced) return EnforcementLevel::Unenforced;
  if (so_far == EnforcementLevel::Full && step == EnforcementLevel::Full) {
    return EnforcementLevel::Full;
  }
  return EnforcementLevel::Partial;
}

// Adds a path-beneath rule for `fd` with `access` to the ruleset, when
// there is one and `access` is not empty.
ConfineStatus add_rule_on(LandlockKernel& kernel, const UniqueFd& ruleset, int fd,
                          std::uint64_t access);

// read_hiding_listings through `kernel`.
Result<HidingListings, HideFailure> read_hiding_listings(const AccessPolicy& policy,
                                                         LandlockKernel& kernel);

// The rules of the folders on the way to the hidden paths: READ_DIR on each
// folder, FS_READ_SET (or its file part) on each entry off the way.
ConfineStatus add_hiding_rules(LandlockKernel& kernel, const UniqueFd& ruleset, LandlockAbi abi,
                               const AccessPolicy& policy, const HidingListings& listings,
                               EnforcementLevel& level);

// Confines the calling process through `kernel`. Succeeds with Full or
// Partial; Unenforced is a failure. Once restricted, the process stays so,
// and no_new_privs stays set even when a later step fails.
Result<EnforcementLevel, ConfineError> apply_access_policy(const AccessPolicy& policy,
                                                           LandlockKernel& kernel,
                                                           const HidingListings& listings = {});

}  // namespace qls
