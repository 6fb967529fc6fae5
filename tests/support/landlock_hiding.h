// SPDX-License-Identifier: Apache-2.0
// The Landlock ABI the kernel reports, and making the running kernel look
// as if it had no Landlock, for one child.
#pragma once

namespace qls::testing {

// The x86-64 numbers of landlock_create_ruleset and landlock_restrict_self
// (landlock_add_rule lies between), and the flag that makes the first
// answer the ABI version. Not the kernel header's names, which are macros.
inline constexpr unsigned NR_LANDLOCK_CREATE_RULESET = 444;
inline constexpr unsigned NR_LANDLOCK_RESTRICT_SELF = 446;
inline constexpr unsigned CREATE_RULESET_VERSION = 1;

// The Landlock ABI the kernel reports, 0 without Landlock.
int kernel_landlock_abi();

// Makes every Landlock system call of the calling process and its
// descendants fail with ENOSYS, as on a kernel built without Landlock.
// Returns false, with errno set, when the filter cannot be installed.
[[nodiscard]] bool hide_landlock();

// hide_landlock for RunOptions::in_child: a child that cannot hide Landlock
// leaves with status 254 before it runs anything.
void hide_landlock_in_child();

}  // namespace qls::testing
