// SPDX-License-Identifier: Apache-2.0
// The Landlock ABI the kernel reports, and making the running kernel look
// as if it had no Landlock, for one child.
#pragma once

#include <cerrno>

namespace qls::testing {

// The Landlock ABI the kernel reports, 0 without Landlock.
int kernel_landlock_abi();

// Makes every Landlock system call of the calling process and its
// descendants fail with `error`: ENOSYS as on a kernel built without
// Landlock, EOPNOTSUPP as with Landlock disabled at boot, EPERM as under a
// container's seccomp profile. Returns false, with errno set, when the
// filter cannot be installed.
[[nodiscard]] bool hide_landlock(int error = ENOSYS);

// hide_landlock for RunOptions::in_child: a child that cannot hide Landlock
// leaves with status 254 before it runs anything.
void hide_landlock_in_child();

}  // namespace qls::testing
