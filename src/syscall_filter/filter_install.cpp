// SPDX-License-Identifier: Apache-2.0
#include "syscall_filter/filter_install.h"

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/internal_error.h"
#include "common/os_error.h"

namespace qls {
namespace {

#if defined(__x86_64__)
static_assert(SYS_seccomp == 317);
#endif

constexpr std::string_view PRCTL_FAILED = "seccomp: Error calling `prctl`: ";
constexpr std::string_view SECCOMP_FAILED = "seccomp: Error calling `seccomp`: ";

class KernelFilterSyscalls final : public FilterSyscalls {
 public:
  int set_no_new_privs() override { return ::prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL); }

  // Flags 0: the filter goes on this thread only, which is the whole process.
  long set_mode_filter(const sock_fprog& program) override {
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program);
  }
};

ConfineError failure(std::string_view prefix, int error_number) {
  return ConfineError{std::string(prefix) + os_error_text(error_number)};
}

}  // namespace

FilterSyscalls& kernel_filter_syscalls() {
  static KernelFilterSyscalls kernel;
  return kernel;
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
  if (kernel.set_no_new_privs() != 0) return failure(PRCTL_FAILED, errno);

  const sock_fprog fprog{
      .len = static_cast<unsigned short>(program.instructions.size()),
      .filter = program.instructions.data(),
  };
  if (kernel.set_mode_filter(fprog) < 0) return failure(SECCOMP_FAILED, errno);
  // The kernel has its own copy now; ours goes when `program` does.
  return Done{};
}

ConfineStatus install_syscall_filter(FilterProgram program) {
  return install_syscall_filter(kernel_filter_syscalls(), std::move(program));
}

}  // namespace qls
