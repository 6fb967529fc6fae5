// SPDX-License-Identifier: Apache-2.0
// The verdict of a rule set, computed straight from its data model. Compiled
// programs are held against it.
#pragma once

#include <linux/seccomp.h>

#include <cstdint>

#include "syscall_filter/filter_compiler.h"

namespace qls::testing {

std::uint32_t reference_verdict(const SyscallFilter& filter, const seccomp_data& call);

}  // namespace qls::testing
