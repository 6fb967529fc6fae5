// SPDX-License-Identifier: Apache-2.0
// The system-call filter: a fixed seccomp rule set, compiled to classic BPF
// and installed on the launcher's own process just before the command runs.
#pragma once

#include <linux/filter.h>

#include <vector>

#include "common/confine_error.h"

namespace qls {

// The compiled classic-BPF program, in the kernel's `sock_filter` layout.
struct FilterProgram {
  std::vector<sock_filter> instructions;
};

// Builds the launcher's fixed filter for the architecture it was built for
// and compiles it. Asks the kernel nothing and changes nothing.
Result<FilterProgram, ConfineError> build_syscall_filter();

// Sets no_new_privs and attaches the program to the calling thread.
ConfineStatus install_syscall_filter(FilterProgram program);

}  // namespace qls
