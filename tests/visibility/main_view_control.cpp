// SPDX-License-Identifier: Apache-2.0
// What the front end includes: the chief headers of both subsystems, the
// common layer and its own headers. Compiled as the front end compiles.
#include "common/output.h"
#include "fs_policy/access_policy.h"
#include "main/command_line.h"
#include "syscall_filter/syscall_filter.h"
