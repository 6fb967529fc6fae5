// SPDX-License-Identifier: Apache-2.0
#include "syscall_filter/filter_policy.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/output.h"

namespace qls {
namespace {

// Documented values the rule set is written against.
static_assert(AUDIT_ARCH_X86_64 == 0xC000003EU);
static_assert(AF_UNIX == 1);
static_assert(SECCOMP_RET_ALLOW == 0x7FFF0000U);

constexpr std::uint32_t REFUSE_WITH_EPERM = SECCOMP_RET_ERRNO | EPERM;
static_assert(REFUSE_WITH_EPERM == 0x00050001U);

// Only x86-64 has a filter; the numbers are those of its own call table.
constexpr FilterTarget FILTER_TARGETS[] = {
    {"x86_64", AUDIT_ARCH_X86_64, 41, 425, 16, 0x5412, 0x541C},
};
#if defined(__x86_64__)
static_assert(SYS_socket == 41 && SYS_io_uring_setup == 425 && SYS_ioctl == 16);
static_assert(TIOCSTI == 0x5412 && TIOCLINUX == 0x541C);
#endif

// The kernel takes an ioctl's request as an unsigned int: the upper half of
// the slot never reaches it, so it must not decide the verdict either.
constexpr ArgCondition request_is(std::uint32_t request) {
  return {.arg_index = 1,
          .width = ArgCondition::Width::Bits32,
          .comparison = ArgCondition::Comparison::Equal,
          .operand = request};
}

}  // namespace

const FilterTarget* find_filter_target(std::string_view arch_name) {
  for (const FilterTarget& target : FILTER_TARGETS) {
    if (target.arch_name == arch_name) return &target;
  }
  return nullptr;
}

SyscallFilter make_syscall_filter(const FilterTarget& target) {
  const ArgCondition family_is_not_unix{
      .arg_index = 0,
      // The kernel takes the family as an int: the upper half of the slot
      // never reaches it, so it must not decide the verdict either.
      .width = ArgCondition::Width::Bits32,
      .comparison = ArgCondition::Comparison::NotEqual,
      .operand = AF_UNIX,
  };
  SyscallFilter filter;
  filter.target_arch = target.audit_arch;
  filter.entries[target.socket_nr] = {SyscallRule{{family_is_not_unix}}};
  filter.entries[target.io_uring_setup_nr] = {};  // every set-up, whatever its arguments
  // Input pushed into the terminal the command was started on is read by
  // the caller's shell after the command has ended, outside any confinement.
  // Landlock does not see ioctls on an inherited terminal, so refuse them here.
  filter.entries[target.ioctl_nr] = {SyscallRule{{request_is(target.tiocsti)}},
                                     SyscallRule{{request_is(target.tioclinux)}}};
  filter.action_on_match = REFUSE_WITH_EPERM;
  filter.default_action = SECCOMP_RET_ALLOW;
  return filter;
}

Result<FilterProgram, ConfineError> build_syscall_filter_for(std::string_view arch_name) {
  const FilterTarget* target = find_filter_target(arch_name);
  if (target == nullptr) {
    return ConfineError{"seccomp: no filter for " + std::string(arch_name)};
  }
  auto compiled = compile_syscall_filter(make_syscall_filter(*target));
  if (!compiled.ok()) {
    // The rule set is fixed and a few instructions long: this is a defect.
    std::string diagnostic(PROGRAM_NAME);
    diagnostic += ": internal error: the seccomp rule set does not compile: ";
    diagnostic += describe(compiled.error());
    diagnostic += '\n';
    write_or_exit(Stream::Stderr, diagnostic);
    std::abort();
  }
  return std::move(compiled).value();
}

Result<FilterProgram, ConfineError> build_syscall_filter() {
  return build_syscall_filter_for(BUILD_ARCH);
}

}  // namespace qls
