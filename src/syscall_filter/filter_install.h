// SPDX-License-Identifier: Apache-2.0
// Attaching a compiled program to the calling thread. Private to the subsystem.
#pragma once

#include <linux/filter.h>

#include "syscall_filter/syscall_filter.h"

namespace qls {

// The two kernel calls of the install, so that the deciding code runs the
// same against the kernel and against a scripted fake. Each answers 0, or
// -errno taken right after the call.
class FilterSyscalls {
 public:
  FilterSyscalls() = default;
  FilterSyscalls(const FilterSyscalls&) = delete;
  FilterSyscalls& operator=(const FilterSyscalls&) = delete;
  virtual ~FilterSyscalls() = default;

  // prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
  virtual long set_no_new_privs() = 0;
  // seccomp(SECCOMP_SET_MODE_FILTER, flags, &program)
  virtual long set_mode_filter(unsigned flags, const sock_fprog& program) = 0;
};

// The running kernel.
class RealFilterSyscalls final : public FilterSyscalls {
 public:
  long set_no_new_privs() override;
  long set_mode_filter(unsigned flags, const sock_fprog& program) override;
};

ConfineStatus install_syscall_filter(FilterSyscalls& kernel, FilterProgram program);

}  // namespace qls
