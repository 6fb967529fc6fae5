// SPDX-License-Identifier: Apache-2.0
// The isolation a caller may ask for, and the first Landlock ABI that can
// give each part of it. Unlike the rest of the policy it is never trimmed to
// what the kernel knows: a part the kernel lacks refuses the whole step.
// Private to the filesystem confinement.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/confine_error.h"
#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_abi.h"

namespace qls {

struct IsolationNeed {
  std::string_view what;     // as the refusal names it
  std::uint64_t scoped;      // the scope bit, or 0
  std::uint64_t access_fs;   // the handled filesystem right, or 0
  LandlockAbi first_abi;     // the first ABI that knows it
  std::string_view release;  // the first Linux release with that ABI
};

// In the order a refusal looks for the first one missing.
inline constexpr std::array<IsolationNeed, 3> ISOLATION_NEEDS = {{
    {"scoping signals", LANDLOCK_SCOPE_SIGNAL, 0, 6, "6.12"},
    {"scoping abstract unix sockets", LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET, 0, 6, "6.12"},
    {"refusing pathname unix sockets made outside the sandbox", 0, LANDLOCK_ACCESS_FS_RESOLVE_UNIX,
     9, "7.1"},
}};

// Each row's right is known from its ABI on and not a version before.
constexpr bool isolation_needs_match_the_abi_tables() {
  for (const IsolationNeed& need : ISOLATION_NEEDS) {
    const auto known_at = [&need](LandlockAbi abi) {
      return (need.scoped & ~supported_scoped(abi)) == 0 &&
             (need.access_fs & ~supported_access_fs(abi)) == 0;
    };
    if ((need.scoped == 0) == (need.access_fs == 0)) return false;
    if (!known_at(need.first_abi) || known_at(need.first_abi - 1)) return false;
  }
  return true;
}
static_assert(isolation_needs_match_the_abi_tables());

// Fails with "{what} needs Landlock ABI {n} (Linux {release}), and this kernel
// has ABI {abi}" for the first part of the policy's isolation that `abi`
// does not know.
ConfineStatus check_isolation_known(const AccessPolicy& policy, LandlockAbi abi);

}  // namespace qls
