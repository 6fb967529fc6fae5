// SPDX-License-Identifier: Apache-2.0
// Becoming an ordinary user in a child, so that permissions are no longer
// waved through as they are for root.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace qls::testing {

// The user and group "nobody".
inline constexpr uid_t NOBODY = 65534;

// Drops the supplementary groups, then the group, then the user, to nobody
// for real, effective and saved IDs. Returns false when any step fails.
[[nodiscard]] inline bool become_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
         ::setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

}  // namespace qls::testing
