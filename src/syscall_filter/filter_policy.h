// SPDX-License-Identifier: Apache-2.0
// The launcher's fixed rule set, by architecture. Private to the subsystem.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

// The name of the processor architecture this launcher was built for.
#if defined(__x86_64__)
inline constexpr std::string_view BUILD_ARCH = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view BUILD_ARCH = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view BUILD_ARCH = "x86";
#elif defined(__arm__)
inline constexpr std::string_view BUILD_ARCH = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view BUILD_ARCH = "riscv64";
#else
inline constexpr std::string_view BUILD_ARCH = "unknown";
#endif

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
