// SPDX-License-Identifier: Apache-2.0
// Making the running kernel look as if it had no Landlock, for one child.
#pragma once

namespace qls::testing {

// The Landlock ABI the kernel reports, 0 without Landlock.
int kernel_landlock_abi();

// Makes every Landlock system call of the calling process and its
// descendants fail with ENOSYS, as on a kernel built without Landlock.
// Meant for RunOptions::in_child; leaves with status 254 if it cannot.
void hide_landlock();

}  // namespace qls::testing
