// SPDX-License-Identifier: Apache-2.0
#include "syscall_filter/filter_install.h"

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/build_target.h"
#include "common/internal_error.h"
#include "common/kernel_answer.h"
#include "common/os_error.h"

namespace qls {
namespace {

#if defined(__x86_64__)
static_assert(SYS_seccomp == 317);
#else
static_assert(SYS_seccomp == 277);
#endif

constexpr std::string_view PRCTL_FAILED = "seccomp: Error calling `prctl`: ";
constexpr std::string_view SECCOMP_FAILED = "seccomp: Error calling `seccomp`: ";

// No flags: the filter goes on this thread only, which is the whole
// process, and its refusals are not logged.
constexpr unsigned INSTALL_FLAGS = 0;

// `prefix` followed by the system error of a failed call (-errno).
ConfineError failure(std::string_view prefix, long result) {
  const int error_number = static_cast<int>(-result);
  return ConfineError{std::string(prefix) + os_error_text(error_number), error_number};
}

}  // namespace

long RealFilterSyscalls::set_no_new_privs() {
  return kernel_answer(::prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL));
}

long RealFilterSyscalls::set_mode_filter(unsigned flags, const sock_fprog& program) {
  return kernel_answer(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

ConfineStatus install_syscall_filter(FilterSyscalls& kernel, FilterProgram program) {
  // The kernel is told the length in 16 bits. A longer program would arrive
  // cut short, as some other filter, so it must never reach the kernel.
  if (program.instructions.size() > std::numeric_limits<unsigned short>::max()) {
    internal_error("a seccomp program of " + std::to_string(program.instructions.size()) +
                   " instructions");
  }

  // Set again even when the Landlock step has set it: the kernel refuses an
  // unprivileged filter without it, and setting it twice is harmless.
  if (const long set = kernel.set_no_new_privs(); set < 0) return failure(PRCTL_FAILED, set);

  const sock_fprog fprog{
      .len = static_cast<unsigned short>(program.instructions.size()),
      .filter = program.instructions.data(),
  };
  if (const long set = kernel.set_mode_filter(INSTALL_FLAGS, fprog); set < 0) {
    return failure(SECCOMP_FAILED, set);
  }
  // The kernel has its own copy now; ours goes when `program` does.
  return Done{};
}

ConfineStatus install_syscall_filter(FilterProgram program) {
  RealFilterSyscalls kernel;
  return install_syscall_filter(kernel, std::move(program));
}

}  // namespace qls
