// SPDX-License-Identifier: Apache-2.0
// The built filter on the real kernel. Each case runs in a forked child that
// installs the filter and makes one call; the parent watches how the call
// ended, and compares with an unfiltered child so that every refusal is seen
// to come from the filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

#include "support/run_program.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::testing {
namespace {

enum class Filter { None, Installed };

// Exit codes of the children: 0 or the errno of the call, below these.
constexpr int SETUP_FAILED = 250;

void install_or_exit() {
  auto program = build_syscall_filter();
  if (!program.ok()) ::_exit(SETUP_FAILED);
  if (!install_syscall_filter(std::move(program).value()).ok()) ::_exit(SETUP_FAILED);
}

// Runs `body` in a child, under the filter or not, and tells how it ended:
// the exit code is what `body` returned.
template <typename Body>
RunOutcome run_child(Filter filter, Body body) {
  return run_in_child([&] {
    // A killed child would dump core; nothing here wants the dump.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (filter == Filter::Installed) install_or_exit();
    return body();
  });
}

// 0 when the call returned a descriptor or 0 (the descriptor is closed), else its errno.
int outcome_of(long result) {
  if (result < 0) return errno;
  if (result > 2) ::close(static_cast<int>(result));
  return 0;
}

int open_socket(int family, int type) {
  return outcome_of(::socket(family, type | SOCK_CLOEXEC, 0));
}

int call_socket_raw(std::uint64_t family) {
  return outcome_of(::syscall(SYS_socket, family, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

int open_unix_pair() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}

// Runs `use` on a fresh terminal that is the child's controlling terminal,
// as the terminal a command is started on would be.
int on_own_terminal(int (*use)(int tty)) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return SETUP_FAILED;
  const char* name = ::ptsname(master);
  if (name == nullptr || ::setsid() < 0) return SETUP_FAILED;
  const int tty = ::open(name, O_RDWR | O_CLOEXEC);
  if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) return SETUP_FAILED;
  return use(tty);
}

int push_input(int tty, unsigned long request) {
  const char byte = 'x';
  return outcome_of(::syscall(SYS_ioctl, tty, request, &byte));
}

int read_settings(int tty) {
  char settings[64];  // struct termios
  return outcome_of(::ioctl(tty, TCGETS, settings));
}

// getpid through the 32-bit compatibility entry.
long getpid_through_int80() {
  long result = 20;  // __NR_getpid of i386
  asm volatile("int $0x80" : "+a"(result) : : "memory", "r8", "r9", "r10", "r11");
  return result;
}

std::string read_status() {
  std::ifstream status("/proc/self/status");
  return {std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()};
}

// An ioctl on a procfs file: no file system freeze, label or keymap lives
// there, so unfiltered the kernel answers with an ordinary error and changes
// nothing, while the filter refuses by the request alone.
int ioctl_on_proc_file(unsigned long request) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SETUP_FAILED;
  char buffer[1024] = {};  // room for the largest argument record of the requests
  const int result = outcome_of(::syscall(SYS_ioctl, fd, request, buffer));
  ::close(fd);
  return result;
}

struct CallCase {
  const char* name;
  int (*call)();
  bool refused;  // gets EPERM under the filter
};

// Calls that change the system beneath every process, each made so that
// unfiltered it fails harmlessly (bad arguments, a name that does not
// exist) or changes nothing. Unfiltered, a process without privilege is
// refused them with EPERM already, which would prove nothing.
const CallCase PRIVILEGED_CALLS[] = {
    {"mount_setattr",
     [] { return outcome_of(::syscall(SYS_mount_setattr, -1, "", 0, nullptr, 0)); }, true},
    {"init_module", [] { return outcome_of(::syscall(SYS_init_module, nullptr, 0, "")); }, true},
    {"finit_module", [] { return outcome_of(::syscall(SYS_finit_module, -1, "", 0)); }, true},
    {"delete_module",
     [] { return outcome_of(::syscall(SYS_delete_module, "qls_no_such_module", O_NONBLOCK)); },
     true},
    {"kexec_load with unknown flags",
     [] { return outcome_of(::syscall(SYS_kexec_load, 0, 0, nullptr, 0x8000)); }, true},
    {"kexec_file_load with unknown flags",
     [] { return outcome_of(::syscall(SYS_kexec_file_load, -1, -1, 0, nullptr, 0x8000)); }, true},
    {"reboot without its magic", [] { return outcome_of(::syscall(SYS_reboot, 0, 0, 0, nullptr)); },
     true},
    {"swapon of nothing", [] { return outcome_of(::syscall(SYS_swapon, "/qls-no-such-swap", 0)); },
     true},
    {"swapoff of nothing", [] { return outcome_of(::syscall(SYS_swapoff, "/qls-no-such-swap")); },
     true},
    {"bpf with an unknown command", [] { return outcome_of(::syscall(SYS_bpf, 9999, nullptr, 0)); },
     true},
    {"acct into nothing", [] { return outcome_of(::syscall(SYS_acct, "/qls-no-such-file")); },
     true},
    {"settimeofday that sets nothing",
     [] { return outcome_of(::syscall(SYS_settimeofday, nullptr, nullptr)); }, true},
    {"clock_settime of the monotonic clock",
     [] {
       const timespec now{};
       return outcome_of(::syscall(SYS_clock_settime, CLOCK_MONOTONIC, &now));
     },
     true},
    {"sethostname too long", [] { return outcome_of(::syscall(SYS_sethostname, "", 65)); }, true},
    {"setdomainname too long", [] { return outcome_of(::syscall(SYS_setdomainname, "", 65)); },
     true},
    {"iopl above 3", [] { return outcome_of(::syscall(SYS_iopl, 4)); }, true},
    {"ioperm past the last port", [] { return outcome_of(::syscall(SYS_ioperm, 0x10000, 1, 1)); },
     true},
    // Action 8 sets the console's log level; 0 is not a level.
    {"syslog setting level 0", [] { return outcome_of(::syscall(SYS_syslog, 8, nullptr, 0)); },
     true},
    {"FIFREEZE", [] { return ioctl_on_proc_file(FIFREEZE); }, true},
    {"FITHAW", [] { return ioctl_on_proc_file(FITHAW); }, true},
    {"FS_IOC_SETFSLABEL", [] { return ioctl_on_proc_file(FS_IOC_SETFSLABEL); }, true},
    {"FIFREEZE with a high half", [] { return ioctl_on_proc_file(0x1'0000'0000 | FIFREEZE); },
     true},
    {"KDSKBSENT", [] { return ioctl_on_proc_file(KDSKBSENT); }, true},
    {"KDSKBENT", [] { return ioctl_on_proc_file(KDSKBENT); }, true},
    {"KDSETKEYCODE", [] { return ioctl_on_proc_file(KDSETKEYCODE); }, true},
    {"syslog asking the buffer's size",
     [] { return outcome_of(::syscall(SYS_syslog, 10, nullptr, 0)); }, false},
    {"mount, which Landlock answers instead",
     [] {
       return outcome_of(::syscall(SYS_mount, "none", "/qls-no-such-dir", "tmpfs", 0, nullptr));
     },
     false},
};

void expect_filter_verdicts(const CallCase& c) {
  SCOPED_TRACE(c.name);
  const RunOutcome unfiltered = run_child(Filter::None, c.call);
  const RunOutcome filtered = run_child(Filter::Installed, c.call);
  ASSERT_EQ(unfiltered.signal, 0);
  ASSERT_EQ(filtered.signal, 0);
  ASSERT_NE(unfiltered.exit_status, SETUP_FAILED);
  if (c.refused) {
    EXPECT_NE(unfiltered.exit_status, EPERM);
    EXPECT_EQ(filtered.exit_status, EPERM);
  } else {
    EXPECT_EQ(filtered.exit_status, unfiltered.exit_status);
  }
}

TEST(InstalledFilter, RefusesOnlyWhatThePolicyRefuses) {
  const CallCase cases[] = {
      {"inet socket", [] { return open_socket(AF_INET, SOCK_STREAM); }, true},
      {"inet6 socket", [] { return open_socket(AF_INET6, SOCK_DGRAM); }, true},
      {"netlink socket", [] { return open_socket(AF_NETLINK, SOCK_RAW); }, true},
      // The kernel reads the family as an int, so this is an inet socket.
      {"family 2 with a high half", [] { return call_socket_raw(0x1'0000'0002); }, true},
      {"io_uring_setup", [] { return outcome_of(::syscall(SYS_io_uring_setup, 1, nullptr)); },
       true},
      {"TIOCSTI", [] { return on_own_terminal([](int tty) { return push_input(tty, TIOCSTI); }); },
       true},
      // The kernel reads the request as an unsigned int.
      {"TIOCSTI with a high half",
       [] {
         return on_own_terminal([](int tty) { return push_input(tty, 0x1'0000'0000 | TIOCSTI); });
       },
       true},
      {"TIOCLINUX",
       [] { return on_own_terminal([](int tty) { return push_input(tty, TIOCLINUX); }); }, true},
      {"unix stream socket", [] { return open_socket(AF_UNIX, SOCK_STREAM); }, false},
      {"reading a terminal's settings", [] { return on_own_terminal(read_settings); }, false},
      {"unix datagram socket", [] { return open_socket(AF_UNIX, SOCK_DGRAM); }, false},
      {"unix family with a high half", [] { return call_socket_raw(0x1'0000'0001); }, false},
      {"unix socket pair", open_unix_pair, false},
      {"io_uring_enter",
       [] { return outcome_of(::syscall(SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0)); }, true},
      {"io_uring_register",
       [] { return outcome_of(::syscall(SYS_io_uring_register, -1, 0, nullptr, 0)); }, true},
      {"mq_open of a queue that does not exist",
       [] { return outcome_of(::syscall(SYS_mq_open, "qls-no-such-queue", O_RDONLY, 0, nullptr)); },
       true},
      {"mq_unlink of a queue that does not exist",
       [] { return outcome_of(::syscall(SYS_mq_unlink, "qls-no-such-queue")); }, true},
  };
  for (const CallCase& c : cases) expect_filter_verdicts(c);
}

TEST(InstalledFilter, RefusesThePrivilegedCallsThatChangeTheWholeSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "unfiltered, these calls need root to get past EPERM";
  for (const CallCase& c : PRIVILEGED_CALLS) expect_filter_verdicts(c);
}

TEST(InstalledFilter, KillsAnX32Call) {
  const auto x32_getpid = [] { return outcome_of(::syscall(X32_SYSCALL_BIT | SYS_getpid)); };
  EXPECT_EQ(run_child(Filter::None, x32_getpid).signal, 0);
  const RunOutcome filtered = run_child(Filter::Installed, x32_getpid);
  EXPECT_EQ(filtered.signal, SIGSYS) << "exit code " << filtered.exit_status;
}

TEST(InstalledFilter, KillsACallThroughThe32BitEntry) {
  const auto compat_getpid = [] { return getpid_through_int80() > 0 ? 0 : 1; };
  const RunOutcome unfiltered = run_child(Filter::None, compat_getpid);
  if (unfiltered.signal != 0) GTEST_SKIP() << "this kernel has no 32-bit entry";
  ASSERT_EQ(unfiltered.exit_status, 0);
  const RunOutcome filtered = run_child(Filter::Installed, compat_getpid);
  EXPECT_EQ(filtered.signal, SIGSYS) << "exit code " << filtered.exit_status;
}

TEST(InstalledFilter, ShowsInTheProcessStatus) {
  const auto status_flags = [] {
    const std::string status = read_status();
    return (status.find("\nSeccomp:\t2\n") != std::string::npos ? 1 : 0) |
           (status.find("\nNoNewPrivs:\t1\n") != std::string::npos ? 2 : 0);
  };
  EXPECT_EQ(run_child(Filter::Installed, status_flags).exit_status, 3);
  EXPECT_EQ(run_child(Filter::None, status_flags).exit_status, 0);
}

TEST(InstalledFilter, HoldsForChildren) {
  const auto inet_socket_in_grandchild = [] {
    const RunOutcome grandchild =
        run_child(Filter::None, [] { return open_socket(AF_INET, SOCK_STREAM); });
    return grandchild.signal != 0 ? SETUP_FAILED + 1 : grandchild.exit_status;
  };
  EXPECT_EQ(run_child(Filter::Installed, inet_socket_in_grandchild).exit_status, EPERM);
}

TEST(InstalledFilter, HoldsAcrossExecve) {
  const std::string inspect = test_tool_path("inspect");
  RunOptions options;
  options.in_child = install_or_exit;
  const RunOutcome outcome = run_program({inspect, "status", "socket-inet", "socket-unix",
                                          "io-uring", "spawn", inspect, "socket-inet"},
                                         options);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out,
            "NoNewPrivs: 1\n"
            "Seccomp: 2\n"
            "Seccomp_filters: 1\n"
            "socket-inet: EPERM\n"
            "socket-unix: ok\n"
            "io-uring: EPERM\n"
            "socket-inet: EPERM\n");
}

}  // namespace
}  // namespace qls::testing
