// SPDX-License-Identifier: Apache-2.0
// The launcher's fixed rule set, for the architecture it is built for.
// Private to the subsystem.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/build_target.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/syscall_filter.h"

namespace qls {

// What the rule set needs to know about one architecture.
struct FilterTarget {
  std::string_view arch_name;  // as the build names it, e.g. "x86_64"
  std::uint32_t audit_arch;    // the `arch` value of its calls in `seccomp_data`
  std::uint32_t socket_nr;
  std::uint32_t ioctl_nr;
  std::uint32_t syslog_nr;
  std::span<const std::uint32_t> refused_calls;           // whatever their arguments
  std::span<const std::uint32_t> refused_ioctls;          // requests, on any descriptor
  std::span<const std::uint32_t> refused_syslog_actions;  // the log's first argument
};

// The filter target for an architecture name, or nullptr when it has none.
const FilterTarget* find_filter_target(std::string_view arch_name);

// The rule set: sockets other than AF_UNIX, io_uring, POSIX message queues,
// the calls that change the system beneath every process, the ioctls that
// push input into a terminal or act on a whole file system, and the log
// actions that clear or silence the kernel log fail with EPERM; everything
// else is allowed.
SyscallFilter make_syscall_filter(const FilterTarget& target);

// build_syscall_filter for a named architecture.
Result<FilterProgram, ConfineError> build_syscall_filter_for(std::string_view arch_name);

}  // namespace qls
