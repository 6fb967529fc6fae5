// SPDX-License-Identifier: Apache-2.0
// Installing against scripted kernel calls: the order of the two calls, what
// reaches the kernel, and the exact failure texts.
#include "syscall_filter/filter_install.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "support/filter_checks.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::testing {
namespace {

// Checks `install_syscall_filter` without touching the real kernel, by handing it a scripted
// `FilterSyscalls`. The script logs each call, keeps a copy of the program it was given and
// answers with a preset errno. The tests then compare the log, the copied instructions and the
// returned error, and try program lengths on both sides of the 16-bit limit.
class ScriptedFilterSyscalls final : public FilterSyscalls {
 public:
  ScriptedFilterSyscalls(int prctl_errno, int seccomp_errno)
      : prctl_errno_(prctl_errno), seccomp_errno_(seccomp_errno) {}

  long set_no_new_privs() override {
    calls.emplace_back("prctl");
    // Failure is reported as a negated errno, as a raw system call does; a scripted 0 stays 0 and
    // means success.
    return -prctl_errno_;
  }

  long set_mode_filter(unsigned flags, const sock_fprog& program) override {
    calls.push_back("seccomp flags " + std::to_string(flags));
    // `sock_fprog` only points at the instructions, so they are copied here to be compared after
    // the install has returned.
    received.assign(program.filter, program.filter + program.len);
    return -seccomp_errno_;
  }

  std::vector<std::string> calls;
  std::vector<sock_filter> received;

 private:
  int prctl_errno_;
  int seccomp_errno_;
};

TEST(InstallSyscallFilter, SetsNoNewPrivsThenAttachesTheProgram) {
  struct Case {
    const char* name;
    int prctl_errno;
    int seccomp_errno;
    std::vector<std::string> calls;
    const char* error;  // nullptr: success
  };
  // When `prctl` fails the log must end there, which shows that attaching is not attempted without
  // no_new_privs.
  const Case cases[] = {
      {"both succeed", 0, 0, {"prctl", "seccomp flags 0"}, nullptr},
      {"prctl refused",
       EINVAL,
       0,
       {"prctl"},
       "seccomp: Error calling `prctl`: Invalid argument (os error 22)"},
      {"prctl not permitted",
       EPERM,
       0,
       {"prctl"},
       "seccomp: Error calling `prctl`: Operation not permitted (os error 1)"},
      {"no seccomp filter support",
       0,
       EINVAL,
       {"prctl", "seccomp flags 0"},
       "seccomp: Error calling `seccomp`: Invalid argument (os error 22)"},
      {"no seccomp call",
       0,
       ENOSYS,
       {"prctl", "seccomp flags 0"},
       "seccomp: Error calling `seccomp`: Function not implemented (os error 38)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_syscall_filter();
    ASSERT_TRUE(built.ok());
    // Copied before `built` is moved into the install below, as the moved-from program can't be
    // relied on for the comparison.
    const std::vector<sock_filter> expected = built.value().instructions;

    ScriptedFilterSyscalls kernel(c.prctl_errno, c.seccomp_errno);
    const ConfineStatus installed = install_syscall_filter(kernel, std::move(built).value());
    EXPECT_EQ(kernel.calls, c.calls);
    // With a single call logged nothing was handed over, and `received` is still empty.
    if (c.calls.size() == 2) {
      expect_same_program(kernel.received, expected);
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(installed.ok()) << installed.error().text;
    } else {
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error().text, c.error);
      // No row scripts both errnos, so the nonzero one is the error expected.
      EXPECT_EQ(installed.error().error_number,
                c.prctl_errno != 0 ? c.prctl_errno : c.seccomp_errno);
    }
  }
}

TEST(InstallSyscallFilter, HandsTheKernelTheWholeLength) {
  // The length field has 16 bits: the longest program it can carry arrives
  // whole, and a longer one never reaches the kernel at all.
  ScriptedFilterSyscalls kernel(0, EINVAL);
  // 65535 is the largest 16-bit value. The scripted EINVAL makes the install fail, but the program
  // is recorded before that answer is given.
  FilterProgram longest{std::vector<sock_filter>(65535, BPF_STMT(BPF_RET | BPF_K, 0))};
  EXPECT_FALSE(install_syscall_filter(kernel, std::move(longest)).ok());
  EXPECT_EQ(kernel.received.size(), 65535U);

  FilterProgram too_long{std::vector<sock_filter>(65536, BPF_STMT(BPF_RET | BPF_K, 0))};
  // 65536 would wrap to 0 in 16 bits. The death test runs the statement in a child process, which
  // must die with this message on stderr.
  EXPECT_DEATH((void)install_syscall_filter(kernel, std::move(too_long)),
               "internal error: a seccomp program of 65536 instructions");
}

}  // namespace
}  // namespace qls::testing
