// SPDX-License-Identifier: Apache-2.0
// The launcher's first rule set, kept for the benchmarks only: sockets of
// any family but AF_UNIX and io_uring_setup fail with EPERM, foreign
// architectures and x32 numbers are killed, everything else is allowed. A
// floor built with it and one built with the refusal table make the same
// kernel calls, so the difference between them is what the table itself
// costs a launch.
#pragma once

#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <string>

#include "common/build_target.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/filter_policy.h"

namespace qls::bench {

inline SyscallFilter seed_rule_set() {
  const FilterTarget* target = find_filter_target(BUILD_ARCH);
  SyscallFilter filter;
  filter.target_arch = target->audit_arch;
  filter.kill_x32_numbers = target->has_x32;
  filter.action_on_match = SECCOMP_RET_ERRNO | EPERM;
  filter.default_action = SECCOMP_RET_ALLOW;
  filter.entries[SYS_socket] = {SyscallRule{{ArgCondition{
      .arg_index = 0,
      .width = ArgCondition::Width::Bits32,
      .comparison = ArgCondition::Comparison::NotEqual,
      .operand = AF_UNIX,
  }}}};
  filter.entries[SYS_io_uring_setup] = {};
  return filter;
}

}  // namespace qls::bench
