// SPDX-License-Identifier: Apache-2.0
// The launcher's own filter, judged by running the built program.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "support/filter_checks.h"
#include "syscall_filter/filter_policy.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::testing {
namespace {

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t KILL = SECCOMP_RET_KILL_PROCESS;

constexpr std::uint32_t IOCTL = 16;
constexpr std::uint32_t SOCKET = 41;
constexpr std::uint32_t SYSLOG = 103;
constexpr std::uint32_t IO_URING_SETUP = 425;
constexpr std::uint64_t TIOCSTI_REQUEST = 0x5412;
constexpr std::uint64_t TIOCLINUX_REQUEST = 0x541C;
constexpr std::uint64_t TCGETS_REQUEST = 0x5401;
constexpr std::uint64_t FIFREEZE_REQUEST = 0xC0045877;
constexpr std::uint64_t FITHAW_REQUEST = 0xC0045878;
constexpr std::uint64_t FS_IOC_SETFSLABEL_REQUEST = 0x41009432;
constexpr std::uint64_t FS_IOC_GETFSLABEL_REQUEST = 0x81009431;
constexpr std::uint64_t KDSKBENT_REQUEST = 0x4B47;
constexpr std::uint64_t KDSKBSENT_REQUEST = 0x4B49;
constexpr std::uint64_t KDSETKEYCODE_REQUEST = 0x4B4D;
constexpr std::uint64_t KDGKBSENT_REQUEST = 0x4B48;

// x86-64 calls refused whatever their arguments: acct, settimeofday,
// swapon, swapoff, reboot, sethostname, setdomainname, iopl, ioperm,
// init_module, delete_module, clock_settime, mq_open, mq_unlink, kexec_load,
// finit_module, kexec_file_load, bpf, the three io_uring calls,
// mount_setattr.
constexpr std::uint32_t REFUSED_CALLS[] = {163, 164, 167, 168, 169, 170, 171, 172, 173, 175, 176,
                                           227, 240, 241, 246, 313, 320, 321, 425, 426, 427, 442};

// The policy, written out plainly for the calls of the sweep.
std::uint32_t expected_verdict(std::uint32_t nr, std::uint64_t arg0, std::uint64_t arg1) {
  if (nr == SOCKET && static_cast<std::uint32_t>(arg0) != AF_UNIX) return REFUSE;
  for (const std::uint32_t refused : REFUSED_CALLS) {
    if (nr == refused) return REFUSE;
  }
  const auto request = static_cast<std::uint32_t>(arg1);
  if (nr == IOCTL && (request == TIOCSTI_REQUEST || request == TIOCLINUX_REQUEST ||
                      request == KDSKBENT_REQUEST || request == KDSKBSENT_REQUEST ||
                      request == KDSETKEYCODE_REQUEST || request == FIFREEZE_REQUEST ||
                      request == FITHAW_REQUEST || request == FS_IOC_SETFSLABEL_REQUEST)) {
    return REFUSE;
  }
  const auto action = static_cast<std::uint32_t>(arg0);
  if (nr == SYSLOG && action >= 4 && action <= 8) return REFUSE;
  return ALLOW;
}

class BuiltFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = build_syscall_filter();
    ASSERT_TRUE(built.ok()) << built.error().text;
    program_ = std::move(built).value();
  }

  [[nodiscard]] std::uint64_t verdict(const seccomp_data& call) const {
    return verdict_of(program_.instructions, call);
  }

  FilterProgram program_;
};

TEST_F(BuiltFilter, GivesTheVerdictOfEachCall) {
  struct Case {
    const char* name;
    seccomp_data call;
    std::uint32_t verdict;
  };
  const Case cases[] = {
      {"unix socket", make_call(SOCKET, {AF_UNIX, SOCK_STREAM}), ALLOW},
      {"unix socket of any type and protocol", make_call(SOCKET, {AF_UNIX, SOCK_RAW, 99}), ALLOW},
      {"family 1 with a high half", make_call(SOCKET, {0x1'0000'0001}), ALLOW},
      {"family 1 with every high bit", make_call(SOCKET, {0xFFFF'FFFF'0000'0001}), ALLOW},
      {"inet socket", make_call(SOCKET, {AF_INET, SOCK_STREAM}), REFUSE},
      {"inet6 socket", make_call(SOCKET, {AF_INET6, SOCK_DGRAM}), REFUSE},
      {"netlink socket", make_call(SOCKET, {AF_NETLINK, SOCK_RAW}), REFUSE},
      {"packet socket", make_call(SOCKET, {AF_PACKET, SOCK_RAW}), REFUSE},
      {"family 0", make_call(SOCKET, {0}), REFUSE},
      {"family 2 with a high half of 1", make_call(SOCKET, {0x1'0000'0002}), REFUSE},
      {"family 0 with a high half of 1", make_call(SOCKET, {0x1'0000'0000}), REFUSE},
      {"io_uring_setup", make_call(IO_URING_SETUP, {1, 0}), REFUSE},
      {"io_uring_setup with any arguments", make_call(IO_URING_SETUP, {~0ULL, 1, 2, 3, 4, 5}),
       REFUSE},
      {"io_uring_enter", make_call(426, {3}), REFUSE},
      {"io_uring_register", make_call(427, {3}), REFUSE},
      {"mq_open", make_call(240, {0, 0x42}), REFUSE},
      {"mq_unlink", make_call(241), REFUSE},
      {"mq_timedsend on an inherited queue", make_call(242, {3}), ALLOW},
      {"mount_setattr", make_call(442, {~0ULL}), REFUSE},
      {"mount", make_call(165), ALLOW},
      {"bpf", make_call(321, {5}), REFUSE},
      {"reboot", make_call(169, {0xFEE1DEAD}), REFUSE},
      {"init_module", make_call(175), REFUSE},
      {"finit_module", make_call(313, {3}), REFUSE},
      {"kexec_file_load", make_call(320), REFUSE},
      {"clock_settime", make_call(227), REFUSE},
      {"clock_gettime", make_call(228), ALLOW},
      {"adjtimex, which also reads the clock", make_call(159), ALLOW},
      {"syslog reading the log", make_call(SYSLOG, {3}), ALLOW},
      {"syslog clearing the log", make_call(SYSLOG, {5}), REFUSE},
      {"syslog setting the console level", make_call(SYSLOG, {8, 0, 1}), REFUSE},
      {"syslog clearing, with a high half", make_call(SYSLOG, {0x1'0000'0005}), REFUSE},
      {"syslog asking the buffer size", make_call(SYSLOG, {10}), ALLOW},
      {"syslog's clear action as its length", make_call(SYSLOG, {3, 0, 5}), ALLOW},
      {"socketpair with inet", make_call(53, {AF_INET}), ALLOW},
      {"connect", make_call(42, {AF_INET}), ALLOW},
      {"bind", make_call(49, {AF_INET}), ALLOW},
      {"number before socket", make_call(40, {AF_INET}), ALLOW},
      {"number before io_uring_setup", make_call(424), ALLOW},
      {"socket with a bit above the low 16", make_call(0x1'0029, {AF_INET}), ALLOW},
      {"io_uring_setup with a bit above the low 16", make_call(0x1'01A9), ALLOW},
      {"TIOCSTI", make_call(IOCTL, {0, TIOCSTI_REQUEST}), REFUSE},
      {"TIOCSTI with a high half", make_call(IOCTL, {0, 0xFFFF'FFFF'0000'0000 | TIOCSTI_REQUEST}),
       REFUSE},
      {"TIOCLINUX", make_call(IOCTL, {0, TIOCLINUX_REQUEST}), REFUSE},
      {"TCGETS", make_call(IOCTL, {0, TCGETS_REQUEST}), ALLOW},
      {"FIFREEZE", make_call(IOCTL, {3, FIFREEZE_REQUEST}), REFUSE},
      {"FIFREEZE with a high half", make_call(IOCTL, {3, 0xFFFF'FFFF'0000'0000 | FIFREEZE_REQUEST}),
       REFUSE},
      {"FITHAW", make_call(IOCTL, {3, FITHAW_REQUEST}), REFUSE},
      {"FS_IOC_SETFSLABEL", make_call(IOCTL, {3, FS_IOC_SETFSLABEL_REQUEST}), REFUSE},
      {"FS_IOC_GETFSLABEL", make_call(IOCTL, {3, FS_IOC_GETFSLABEL_REQUEST}), ALLOW},
      {"KDSKBENT", make_call(IOCTL, {0, KDSKBENT_REQUEST}), REFUSE},
      {"KDSKBSENT", make_call(IOCTL, {0, KDSKBSENT_REQUEST}), REFUSE},
      {"KDSETKEYCODE", make_call(IOCTL, {0, KDSETKEYCODE_REQUEST}), REFUSE},
      {"KDGKBSENT, which only reads", make_call(IOCTL, {0, KDGKBSENT_REQUEST}), ALLOW},
      {"FIFREEZE's value as the descriptor", make_call(IOCTL, {FIFREEZE_REQUEST, TCGETS_REQUEST}),
       ALLOW},
      {"TIOCSTI's value as the descriptor", make_call(IOCTL, {TIOCSTI_REQUEST, TCGETS_REQUEST}),
       ALLOW},
      {"TIOCSTI's value as the third argument",
       make_call(IOCTL, {0, TCGETS_REQUEST, TIOCSTI_REQUEST}), ALLOW},
      {"TIOCSTI's value under another number", make_call(IOCTL + 1, {0, TIOCSTI_REQUEST}), ALLOW},
      {"x32 TIOCSTI", make_call(X32_SYSCALL_BIT | IOCTL, {0, TIOCSTI_REQUEST}), KILL},
      {"highest number below x32", make_call(0x3FFF'FFFF), ALLOW},
      {"lowest x32 number", make_call(0x4000'0000), KILL},
      {"x32 socket", make_call(0x4000'0029, {AF_UNIX}), KILL},
      {"x32 io_uring_setup", make_call(0x4000'01A9), KILL},
      {"highest number", make_call(0xFFFF'FFFF), KILL},
      {"number with only the top bit", make_call(0x8000'0029, {AF_UNIX}), KILL},
      {"i386 getpid", make_call(20, {}, AUDIT_ARCH_I386), KILL},
      {"i386 number of an allowed call", make_call(SOCKET, {AF_UNIX}, AUDIT_ARCH_I386), KILL},
      {"aarch64", make_call(SOCKET, {AF_UNIX}, AUDIT_ARCH_AARCH64), KILL},
      {"x86-64 without the 64-bit flag", make_call(39, {}, AUDIT_ARCH_X86_64 & ~__AUDIT_ARCH_64BIT),
       KILL},
      {"architecture 0", make_call(39, {}, 0), KILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict(c.call), c.verdict);
  }
}

TEST_F(BuiltFilter, SweepsEveryNumberBelow1024) {
  const std::uint64_t arguments[] = {AF_UNIX,
                                     AF_INET,
                                     0x1'0000'0001,
                                     0xFFFF'FFFF,
                                     TIOCSTI_REQUEST,
                                     TCGETS_REQUEST,
                                     0x1'0000'5412,
                                     FIFREEZE_REQUEST,
                                     FITHAW_REQUEST,
                                     KDSKBSENT_REQUEST,
                                     FS_IOC_SETFSLABEL_REQUEST,
                                     3,
                                     4,
                                     8,
                                     9,
                                     0x1'0000'0005};
  const std::uint32_t foreign_arches[] = {AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64, AUDIT_ARCH_ARM, 0};
  for (std::uint32_t nr = 0; nr < 1024; ++nr) {
    for (const std::uint64_t arg0 : arguments) {
      for (const std::uint64_t arg1 : arguments) {
        SCOPED_TRACE(::testing::Message() << "nr " << nr << ", args " << arg0 << " " << arg1);
        EXPECT_EQ(verdict(make_call(nr, {arg0, arg1})), expected_verdict(nr, arg0, arg1));
      }
      for (const std::uint32_t arch : foreign_arches) {
        EXPECT_EQ(verdict(make_call(nr, {arg0}, arch)), KILL) << "nr " << nr << ", arch " << arch;
      }
    }
  }
}

// The kernel copies and checks the program at every launch and runs it on
// every call whose verdict depends on its arguments: it stays a small
// fraction of BPF_MAXINSNS (4096).
TEST_F(BuiltFilter, StaysFarWithinTheKernelsLimit) {
  EXPECT_LE(program_.instructions.size(), 128U);
}

TEST_F(BuiltFilter, IsTheSameOnEveryBuild) {
  auto again = build_syscall_filter();
  ASSERT_TRUE(again.ok());
  expect_same_program(program_.instructions, again.value().instructions);
}

TEST(FilterTarget, OnlyX86_64HasAFilter) {
  for (const char* arch : {"aarch64", "x86", "riscv64", "unknown", ""}) {
    SCOPED_TRACE(arch);
    auto built = build_syscall_filter_for(arch);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text, std::string("seccomp: no filter for ") + arch);
  }
}

}  // namespace
}  // namespace qls::testing
