// SPDX-License-Identifier: Apache-2.0
// The built filter on the real kernel. Each case runs in a forked child that
// installs the filter and makes one call; the parent watches how the call
// ended, and compares with an unfiltered child so that every refusal is seen
// to come from the filter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <linux/fsverity.h>
#include <linux/ioprio.h>
#include <linux/kd.h>
#include <linux/keyctl.h>
#include <linux/mount.h>
#include <linux/perf_event.h>
#include <linux/vt.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/build_target.h"
#include "support/run_program.h"
#include "support/victim.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/filter_policy.h"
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

#if defined(__x86_64__)
// getpid through the 32-bit compatibility entry.
long getpid_through_int80() {
  long result = 20;  // __NR_getpid of i386
  asm volatile("int $0x80" : "+a"(result) : : "memory", "r8", "r9", "r10", "r11");
  return result;
}
#endif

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

constexpr int ALLOWED = 0;

// 0 when the call did not fail, else its errno; the result is no descriptor.
int status_of(long result) { return result < 0 ? errno : 0; }

// Runs `use` on another process of the same user, a victim that waits to
// be killed: outside the caller, as any process the command did not make is.
int on_another_process(int (*use)(pid_t other)) {
  try {
    const Victim other;
    return use(other.pid());
  } catch (const std::runtime_error&) {
    return SETUP_FAILED;
  }
}

// Sets a limit of `pid` to what it already is: a change in form only.
int set_same_limit(pid_t pid) {
  struct rlimit64 limit {};
  if (::syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return SETUP_FAILED;
  return status_of(::syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, &limit, nullptr));
}

int set_same_nice(int which, pid_t who) {
  errno = 0;
  const long nice = ::syscall(SYS_getpriority, which, who);
  if (nice < 0 && errno != 0) return SETUP_FAILED;
  return status_of(
      ::syscall(SYS_setpriority, which, who, 20 - nice));  // the raw call gives 20 - nice
}

int set_same_io_priority(int which, pid_t who) {
  const long priority = ::syscall(SYS_ioprio_get, which, who);
  if (priority < 0) return SETUP_FAILED;
  return status_of(::syscall(SYS_ioprio_set, which, who, priority));
}

int open_perf_event(pid_t pid, int cpu, unsigned long flags) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_SOFTWARE;
  attr.config = PERF_COUNT_SW_TASK_CLOCK;
  attr.disabled = 1;
  return outcome_of(::syscall(SYS_perf_event_open, &attr, pid, cpu, -1, flags));
}

// A network-device request on a unix socket, for a device that does not
// exist: the device layer answers it on any socket.
int device_request(unsigned long request) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SETUP_FAILED;
  ifreq device{};
  std::strcpy(device.ifr_name, "qlsnone0");
  device.ifr_mtu = 1400;
  const int result = status_of(::ioctl(fd, request, &device));
  ::close(fd);
  return result;
}

// A rename of a fresh file in a fresh folder, with `flags`; both are gone
// afterwards.
int rename_in_scratch(unsigned flags) {
  char folder[] = "/tmp/qls-rename-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return SETUP_FAILED;
  const std::string from = std::string(folder) + "/from";
  const std::string to = std::string(folder) + "/to";
  const int fd = ::open(from.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return SETUP_FAILED;
  ::close(fd);
  const int result =
      status_of(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
  ::unlink(from.c_str());
  ::unlink(to.c_str());
  ::rmdir(folder);
  return result;
}

// mknodat of `mode` in a fresh folder; the node and folder are gone
// afterwards. A whiteout (a character device 0:0) needs no privilege.
int make_node_in_scratch(mode_t mode, dev_t device = 0) {
  char folder[] = "/tmp/qls-mknod-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return SETUP_FAILED;
  const std::string node = std::string(folder) + "/node";
  const int result = status_of(::syscall(SYS_mknodat, AT_FDCWD, node.c_str(), mode, device));
  ::unlink(node.c_str());
  ::rmdir(folder);
  return result;
}

// A child started by clone with `flags` (on every target the flags come
// first; no new stack: it runs on a copy of this one, as after fork).
int clone_with(unsigned long flags) {
  const long child = ::syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0);
  if (child == 0) ::_exit(0);
  if (child < 0) return errno;
  int status = 0;
  if (::waitpid(static_cast<pid_t>(child), &status, 0) != child || !WIFEXITED(status)) {
    return SETUP_FAILED;
  }
  return 0;
}

int pair_of(int family, int type) {
  int pair[2];
  if (::socketpair(family, type | SOCK_CLOEXEC, 0, pair) != 0) return errno;
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}

// A read lease on a file the child made, then its release.
int lease_own_file(int command) {
  char path[] = "/tmp/qls-lease-XXXXXX";
  const int made = ::mkstemp(path);
  if (made < 0) return SETUP_FAILED;
  ::close(made);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  ::unlink(path);
  if (fd < 0) return SETUP_FAILED;
  const int result = status_of(::fcntl(fd, command, F_RDLCK));
  ::close(fd);
  return result;
}

struct CallCase {
  const char* name;
  int (*call)();
  int refused;  // the errno the filter answers with, or ALLOWED
};

// Calls that change the system beneath every process, each made so that
// unfiltered it fails harmlessly (bad arguments, a name that does not
// exist) or changes nothing. Unfiltered, a process without privilege is
// refused them with EPERM already, which would prove nothing.
const CallCase PRIVILEGED_CALLS[] = {
    {"mount_setattr",
     [] { return outcome_of(::syscall(SYS_mount_setattr, -1, "", 0, nullptr, 0)); }, EPERM},
    {"init_module", [] { return outcome_of(::syscall(SYS_init_module, nullptr, 0, "")); }, EPERM},
    {"finit_module", [] { return outcome_of(::syscall(SYS_finit_module, -1, "", 0)); }, EPERM},
    {"delete_module",
     [] { return outcome_of(::syscall(SYS_delete_module, "qls_no_such_module", O_NONBLOCK)); },
     EPERM},
    {"kexec_load with unknown flags",
     [] { return outcome_of(::syscall(SYS_kexec_load, 0, 0, nullptr, 0x8000)); }, EPERM},
    {"kexec_file_load with unknown flags",
     [] { return outcome_of(::syscall(SYS_kexec_file_load, -1, -1, 0, nullptr, 0x8000)); }, EPERM},
    {"reboot without its magic", [] { return outcome_of(::syscall(SYS_reboot, 0, 0, 0, nullptr)); },
     EPERM},
    {"swapon of nothing", [] { return outcome_of(::syscall(SYS_swapon, "/qls-no-such-swap", 0)); },
     EPERM},
    {"swapoff of nothing", [] { return outcome_of(::syscall(SYS_swapoff, "/qls-no-such-swap")); },
     EPERM},
    {"bpf with an unknown command", [] { return outcome_of(::syscall(SYS_bpf, 9999, nullptr, 0)); },
     EPERM},
    {"acct into nothing", [] { return outcome_of(::syscall(SYS_acct, "/qls-no-such-file")); },
     EPERM},
    {"settimeofday that sets nothing",
     [] { return outcome_of(::syscall(SYS_settimeofday, nullptr, nullptr)); }, EPERM},
    {"clock_settime of the monotonic clock",
     [] {
       const timespec now{};
       return outcome_of(::syscall(SYS_clock_settime, CLOCK_MONOTONIC, &now));
     },
     EPERM},
    {"sethostname too long", [] { return outcome_of(::syscall(SYS_sethostname, "", 65)); }, EPERM},
    {"setdomainname too long", [] { return outcome_of(::syscall(SYS_setdomainname, "", 65)); },
     EPERM},
#if defined(__x86_64__)  // no such calls on aarch64
    {"iopl above 3", [] { return outcome_of(::syscall(SYS_iopl, 4)); }, EPERM},
    {"ioperm past the last port", [] { return outcome_of(::syscall(SYS_ioperm, 0x10000, 1, 1)); },
     EPERM},
#endif
    // Action 8 sets the console's log level; 0 is not a level.
    {"syslog setting level 0", [] { return outcome_of(::syscall(SYS_syslog, 8, nullptr, 0)); },
     EPERM},
    {"fspick, a remount of the root's file system",
     [] { return outcome_of(::syscall(SYS_fspick, AT_FDCWD, "/", FSPICK_CLOEXEC)); }, EPERM},
    {"syslog consuming no message",
     [] {
       char message[16];
       return status_of(::syscall(SYS_syslog, 2, message, 0));
     },
     EPERM},
    {"perf_event_open counting every process on CPU 0", [] { return open_perf_event(-1, 0, 0); },
     EPERM},
    {"SIOCSIFMTU on a unix socket", [] { return device_request(SIOCSIFMTU); }, EPERM},
    {"SIOCSIFFLAGS on a unix socket", [] { return device_request(SIOCSIFFLAGS); }, EPERM},
    {"SIOCGIFFLAGS of no device", [] { return device_request(SIOCGIFFLAGS); }, ALLOWED},
    {"renameat2 leaving a whiteout", [] { return rename_in_scratch(RENAME_WHITEOUT); }, EPERM},
    {"FIFREEZE", [] { return ioctl_on_proc_file(FIFREEZE); }, EPERM},
    {"FITHAW", [] { return ioctl_on_proc_file(FITHAW); }, EPERM},
    {"FS_IOC_SETFSLABEL", [] { return ioctl_on_proc_file(FS_IOC_SETFSLABEL); }, EPERM},
    {"FIFREEZE with a high half", [] { return ioctl_on_proc_file(0x1'0000'0000 | FIFREEZE); },
     EPERM},
    {"KDSKBSENT", [] { return ioctl_on_proc_file(KDSKBSENT); }, EPERM},
    {"KDSKBENT", [] { return ioctl_on_proc_file(KDSKBENT); }, EPERM},
    {"KDSETKEYCODE", [] { return ioctl_on_proc_file(KDSETKEYCODE); }, EPERM},
    {"syslog asking the buffer's size",
     [] { return outcome_of(::syscall(SYS_syslog, 10, nullptr, 0)); }, ALLOWED},
    {"open_tree cloning no descriptor",
     [] { return outcome_of(::syscall(SYS_open_tree, -1, "", OPEN_TREE_CLONE)); }, EPERM},
    {"fsopen of a type no module provides",
     [] { return outcome_of(::syscall(SYS_fsopen, "qls-no-such-type", FSOPEN_CLOEXEC)); }, EPERM},
    {"fsconfig on no descriptor",
     [] {
       return outcome_of(::syscall(SYS_fsconfig, -1, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0));
     },
     EPERM},
    {"fsmount of no descriptor", [] { return outcome_of(::syscall(SYS_fsmount, -1, 0, 0)); },
     EPERM},
    {"mknodat of a character device",
     [] { return make_node_in_scratch(S_IFCHR | 0600, makedev(1, 3)); }, EPERM},
    {"mknodat of a block device",
     [] { return make_node_in_scratch(S_IFBLK | 0600, makedev(7, 0)); }, EPERM},
    {"mount, which Landlock answers instead",
     [] {
       return outcome_of(::syscall(SYS_mount, "none", "/qls-no-such-dir", "tmpfs", 0, nullptr));
     },
     ALLOWED},
};

void expect_filter_verdicts(const CallCase& c) {
  SCOPED_TRACE(c.name);
  const RunOutcome unfiltered = run_child(Filter::None, c.call);
  const RunOutcome filtered = run_child(Filter::Installed, c.call);
  ASSERT_EQ(unfiltered.signal, 0);
  ASSERT_EQ(filtered.signal, 0);
  ASSERT_NE(unfiltered.exit_status, SETUP_FAILED);
  if (c.refused != ALLOWED) {
    EXPECT_NE(unfiltered.exit_status, c.refused);
    EXPECT_EQ(filtered.exit_status, c.refused);
  } else {
    EXPECT_EQ(filtered.exit_status, unfiltered.exit_status);
  }
}

TEST(InstalledFilter, RefusesOnlyWhatThePolicyRefuses) {
  const CallCase cases[] = {
      {"inet socket", [] { return open_socket(AF_INET, SOCK_STREAM); }, EPERM},
      {"inet6 socket", [] { return open_socket(AF_INET6, SOCK_DGRAM); }, EPERM},
      {"netlink socket", [] { return open_socket(AF_NETLINK, SOCK_RAW); }, EPERM},
      // The kernel reads the family as an int, so this is an inet socket.
      {"family 2 with a high half", [] { return call_socket_raw(0x1'0000'0002); }, EPERM},
      {"io_uring_setup", [] { return outcome_of(::syscall(SYS_io_uring_setup, 1, nullptr)); },
       EPERM},
      {"TIOCSTI", [] { return on_own_terminal([](int tty) { return push_input(tty, TIOCSTI); }); },
       EPERM},
      // The kernel reads the request as an unsigned int.
      {"TIOCSTI with a high half",
       [] {
         return on_own_terminal([](int tty) { return push_input(tty, 0x1'0000'0000 | TIOCSTI); });
       },
       EPERM},
      {"TIOCLINUX",
       [] { return on_own_terminal([](int tty) { return push_input(tty, TIOCLINUX); }); }, EPERM},
      {"unix stream socket", [] { return open_socket(AF_UNIX, SOCK_STREAM); }, ALLOWED},
      {"reading a terminal's settings", [] { return on_own_terminal(read_settings); }, ALLOWED},
      {"unix datagram socket", [] { return open_socket(AF_UNIX, SOCK_DGRAM); }, ALLOWED},
      {"unix family with a high half", [] { return call_socket_raw(0x1'0000'0001); }, ALLOWED},
      {"unix socket pair", open_unix_pair, ALLOWED},
      {"inet socket pair, which the family has not", [] { return pair_of(AF_INET, SOCK_STREAM); },
       EPERM},
      {"netlink socket pair", [] { return pair_of(AF_NETLINK, SOCK_RAW); }, EPERM},
      {"io_uring_enter",
       [] { return outcome_of(::syscall(SYS_io_uring_enter, -1, 0, 0, 0, nullptr, 0)); }, EPERM},
      {"io_uring_register",
       [] { return outcome_of(::syscall(SYS_io_uring_register, -1, 0, nullptr, 0)); }, EPERM},
      {"mq_open of a queue that does not exist",
       [] { return outcome_of(::syscall(SYS_mq_open, "qls-no-such-queue", O_RDONLY, 0, nullptr)); },
       EPERM},
      {"mq_unlink of a queue that does not exist",
       [] { return outcome_of(::syscall(SYS_mq_unlink, "qls-no-such-queue")); }, EPERM},
  };
  for (const CallCase& c : cases) expect_filter_verdicts(c);
}

// The rows refused on conditions, met and not met, each made so that
// unfiltered it succeeds or fails harmlessly for any user: on processes the
// child made itself, on files it made, or with arguments the kernel turns
// down with another errno.
TEST(InstalledFilter, RefusesTheConditionedCallsOnlyWhenTheConditionsHold) {
  const CallCase cases[] = {
      {"prlimit64 setting another process's limit",
       [] { return on_another_process(set_same_limit); }, EPERM},
      {"prlimit64 setting its own, as pid 0", [] { return set_same_limit(0); }, ALLOWED},
      {"prlimit64 reading another process's limit",
       [] {
         return on_another_process([](pid_t other) {
           struct rlimit64 limit {};
           return status_of(::syscall(SYS_prlimit64, other, RLIMIT_NOFILE, nullptr, &limit));
         });
       },
       ALLOWED},
      {"prlimit64, pid 0 with a high half",
       [] {
         struct rlimit64 limit {};
         if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) return SETUP_FAILED;
         return status_of(
             ::syscall(SYS_prlimit64, 0xFFFF'FFFF'0000'0000UL, RLIMIT_NOFILE, &limit, nullptr));
       },
       ALLOWED},
      {"setpriority of another process",
       [] {
         return on_another_process([](pid_t other) { return set_same_nice(PRIO_PROCESS, other); });
       },
       EPERM},
      {"setpriority of itself", [] { return set_same_nice(PRIO_PROCESS, 0); }, ALLOWED},
      // By number its own pid looks like another's: only 0 names itself.
      {"setpriority of itself by its own pid",
       [] { return set_same_nice(PRIO_PROCESS, ::getpid()); }, EPERM},
      {"setpriority of its own process group",
       [] {
         if (::setpgid(0, 0) != 0) return SETUP_FAILED;
         return set_same_nice(PRIO_PGRP, 0);
       },
       EPERM},
      {"ioprio_set of another process",
       [] {
         return on_another_process(
             [](pid_t other) { return set_same_io_priority(IOPRIO_WHO_PROCESS, other); });
       },
       EPERM},
      {"ioprio_set of itself", [] { return set_same_io_priority(IOPRIO_WHO_PROCESS, 0); }, ALLOWED},
      {"ioprio_set of itself by its own pid",
       [] { return set_same_io_priority(IOPRIO_WHO_PROCESS, ::getpid()); }, EPERM},
      {"ioprio_set of its own process group",
       [] {
         if (::setpgid(0, 0) != 0) return SETUP_FAILED;
         return set_same_io_priority(IOPRIO_WHO_PGRP, 0);
       },
       EPERM},
      {"clone3 with no arguments", [] { return status_of(::syscall(SYS_clone3, nullptr, 0)); },
       ENOSYS},
      {"mknodat of a whiteout", [] { return make_node_in_scratch(S_IFCHR); }, EPERM},
      {"mknodat of a fifo", [] { return make_node_in_scratch(S_IFIFO | 0600); }, ALLOWED},
      {"mknodat of a socket", [] { return make_node_in_scratch(S_IFSOCK | 0600); }, ALLOWED},
      {"mknodat of a regular file", [] { return make_node_in_scratch(S_IFREG | 0600); }, ALLOWED},
      {"unshare of a user namespace", [] { return status_of(::unshare(CLONE_NEWUSER)); }, EPERM},
      {"clone into a user namespace", [] { return clone_with(CLONE_NEWUSER); }, EPERM},
      {"clone of a plain child", [] { return clone_with(0); }, ALLOWED},
      // The filter answers before the kernel reads the flags: unfiltered, a
      // flag unshare does not know is EINVAL.
      {"unshare of a user namespace with an unknown flag",
       [] { return status_of(::syscall(SYS_unshare, CLONE_NEWUSER | 0x1UL)); }, EPERM},
      {"renameat2 with RENAME_WHITEOUT and RENAME_EXCHANGE, which the kernel rejects",
       [] { return rename_in_scratch(RENAME_WHITEOUT | RENAME_EXCHANGE); }, EPERM},
      {"renameat2 plain", [] { return rename_in_scratch(0); }, ALLOWED},
      {"renameat2 with RENAME_NOREPLACE", [] { return rename_in_scratch(RENAME_NOREPLACE); },
       ALLOWED},
      {"keyctl(KEYCTL_SESSION_TO_PARENT), its parent the child",
       [] {
         const pid_t pid = ::fork();
         if (pid == 0) ::_exit(status_of(::syscall(SYS_keyctl, KEYCTL_SESSION_TO_PARENT)));
         int status = 0;
         if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
           return SETUP_FAILED;
         }
         return WEXITSTATUS(status);
       },
       EPERM},
      {"keyctl reading its session keyring's id",
       [] {
         return status_of(
             ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0));
       },
       ALLOWED},
      {"request_key of an unknown type, with callout information",
       [] { return status_of(::syscall(SYS_request_key, "qls_no_such_type", "x", "callout", 0)); },
       EPERM},
      {"request_key of an unknown type, without",
       [] { return status_of(::syscall(SYS_request_key, "qls_no_such_type", "x", nullptr, 0)); },
       ALLOWED},
      {"fcntl F_SETLEASE on its own file", [] { return lease_own_file(F_SETLEASE); }, EPERM},
      {"fcntl F_GETLEASE", [] { return lease_own_file(F_GETLEASE); }, ALLOWED},
      {"perf_event_open by a cgroup that is no descriptor",
       [] { return open_perf_event(-1, 0, PERF_FLAG_PID_CGROUP); }, EPERM},
      {"perf_event_open on itself", [] { return open_perf_event(0, -1, 0); }, ALLOWED},
      {"adjtimex only reading",
       [] {
         timex clock{};
         return status_of(::syscall(SYS_adjtimex, &clock));
       },
       EPERM},
      {"clock_adjtime only reading",
       [] {
         timex clock{};
         return status_of(::syscall(SYS_clock_adjtime, CLOCK_REALTIME, &clock));
       },
       EPERM},
      {"quotactl on no device",
       [] {
         char info[64];
         return status_of(
             ::syscall(SYS_quotactl, QCMD(Q_GETFMT, USRQUOTA), "/qls-no-such-device", 0, info));
       },
       EPERM},
      {"quotactl_fd on no descriptor",
       [] {
         char info[64];
         return status_of(::syscall(SYS_quotactl_fd, -1, QCMD(Q_GETFMT, USRQUOTA), 0, info));
       },
       EPERM},
      {"process_madvise on no descriptor",
       [] { return status_of(::syscall(SYS_process_madvise, -1, nullptr, 0, 0, 0)); }, EPERM},
      {"fanotify_init with unknown flags",
       [] { return outcome_of(::syscall(SYS_fanotify_init, 0x8000'0000U, 0)); }, EPERM},
      {"open_tree_attr on no descriptor",
       [] { return outcome_of(::syscall(467, -1, "", 0, nullptr, 0)); }, EPERM},
      {"open_tree on no descriptor", [] { return outcome_of(::syscall(SYS_open_tree, -1, "", 0)); },
       ALLOWED},
      {"FS_IOC_SHUTDOWN", [] { return ioctl_on_proc_file(0x8004'587D); }, EPERM},
      {"EXT4_IOC_SETFSUUID", [] { return ioctl_on_proc_file(0x4008'662C); }, EPERM},
      {"BTRFS_IOC_SNAP_CREATE", [] { return ioctl_on_proc_file(BTRFS_IOC_SNAP_CREATE); }, EPERM},
      {"BTRFS_IOC_SUBVOL_CREATE_V2", [] { return ioctl_on_proc_file(BTRFS_IOC_SUBVOL_CREATE_V2); },
       EPERM},
      {"BTRFS_IOC_SNAP_DESTROY_V2", [] { return ioctl_on_proc_file(BTRFS_IOC_SNAP_DESTROY_V2); },
       EPERM},
      {"BTRFS_IOC_DEFAULT_SUBVOL", [] { return ioctl_on_proc_file(BTRFS_IOC_DEFAULT_SUBVOL); },
       EPERM},
      {"FS_IOC_ENABLE_VERITY", [] { return ioctl_on_proc_file(FS_IOC_ENABLE_VERITY); }, EPERM},
      {"TIOCCONS", [] { return ioctl_on_proc_file(TIOCCONS); }, EPERM},
      {"KDSKBDIACR", [] { return ioctl_on_proc_file(KDSKBDIACR); }, EPERM},
      {"KDSKBDIACRUC", [] { return ioctl_on_proc_file(KDSKBDIACRUC); }, EPERM},
      {"VT_ACTIVATE", [] { return ioctl_on_proc_file(VT_ACTIVATE); }, EPERM},
      {"KDGKBENT, a getter", [] { return ioctl_on_proc_file(KDGKBENT); }, ALLOWED},
      {"FICLONE", [] { return ioctl_on_proc_file(FICLONE); }, ALLOWED},
      {"FS_IOC_GETFLAGS", [] { return ioctl_on_proc_file(FS_IOC_GETFLAGS); }, ALLOWED},
  };
  for (const CallCase& c : cases) expect_filter_verdicts(c);
}

// glibc starts threads through clone3 and falls back to clone on ENOSYS.
TEST(InstalledFilter, StartsThreadsAndProcessesThroughClone) {
  const auto start_both = [] {
    pthread_t thread;
    if (::pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0) {
      return 1;
    }
    if (::pthread_join(thread, nullptr) != 0) return 2;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(7);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 3;
    return WIFEXITED(status) && WEXITSTATUS(status) == 7 ? 0 : 4;
  };
  EXPECT_EQ(run_child(Filter::None, start_both).exit_status, 0);
  EXPECT_EQ(run_child(Filter::Installed, start_both).exit_status, 0);
}

TEST(InstalledFilter, RefusesThePrivilegedCallsThatChangeTheWholeSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "unfiltered, these calls need root to get past EPERM";
  for (const CallCase& c : PRIVILEGED_CALLS) expect_filter_verdicts(c);
}

#if defined(__x86_64__)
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
#else
// aarch64 has no x32 convention: a number with that bit is no call, which
// the kernel answers with ENOSYS, filtered or not.
TEST(InstalledFilter, AnswersANumberWithTheX32BitAsTheKernelDoes) {
  const auto x32_getpid = [] {
    return ::syscall(X32_SYSCALL_BIT | SYS_getpid) == -1 && errno == ENOSYS ? 0 : 1;
  };
  EXPECT_EQ(run_child(Filter::None, x32_getpid).exit_status, 0);
  const RunOutcome filtered = run_child(Filter::Installed, x32_getpid);
  EXPECT_EQ(filtered.signal, 0);
  EXPECT_EQ(filtered.exit_status, 0);
}
#endif

// The launcher's rule set, built to end below calls this kernel has: a
// call past that end answers ENOSYS as if the kernel lacked it, where
// unfiltered it does its work; below the end the rows and the allowed calls
// are as before. faccessat2 (439) is on every kernel the matrix boots;
// a kernel that lacks one of the other calls skips its row.
TEST(InstalledFilter, AnswersEnosysPastTheEndOfItsTable) {
  static constexpr std::uint32_t END = 439;
  ASSERT_GT(make_syscall_filter(*find_filter_target(BUILD_ARCH)).unknown_from, END)
      << "the launcher's table already ends there";
  const auto install_short_table = [] {
    SyscallFilter filter = make_syscall_filter(*find_filter_target(BUILD_ARCH));
    filter.unknown_from = END;
    auto program = compile_syscall_filter(filter);
    if (!program.ok() || !install_syscall_filter(std::move(program).value()).ok()) {
      ::_exit(SETUP_FAILED);
    }
  };
  struct Case {
    const char* name;
    int (*call)();
    int under_short_table;  // what the call gives under it; ALLOWED: what it gives unfiltered
  };
  const Case cases[] = {
      {"faccessat2, the end's own number",
       [] { return status_of(::syscall(SYS_faccessat2, AT_FDCWD, "/", F_OK, 0)); }, ENOSYS},
      {"epoll_pwait2, past it",
       [] { return status_of(::syscall(SYS_epoll_pwait2, -1, nullptr, 1, nullptr, nullptr, 0)); },
       ENOSYS},
      {"close_range, below it", [] { return status_of(::syscall(SYS_close_range, 1000, 1001, 0)); },
       ALLOWED},
      {"fspick, a row below it", [] { return outcome_of(::syscall(SYS_fspick, -1, "", 0)); },
       EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome unfiltered = run_child(Filter::None, c.call);
    // epoll_pwait2 came with Linux 5.11: an older kernel answers ENOSYS
    // itself, and the row shows nothing there.
    if (unfiltered.signal == 0 && unfiltered.exit_status == ENOSYS) continue;
    const RunOutcome shortened = run_in_child([&] {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      install_short_table();
      return c.call();
    });
    ASSERT_EQ(unfiltered.signal, 0);
    ASSERT_EQ(shortened.signal, 0);
    ASSERT_NE(shortened.exit_status, SETUP_FAILED);
    if (c.under_short_table == ALLOWED) {
      EXPECT_EQ(shortened.exit_status, unfiltered.exit_status);
    } else {
      EXPECT_NE(unfiltered.exit_status, c.under_short_table);
      EXPECT_EQ(shortened.exit_status, c.under_short_table);
    }
  }
#if defined(__x86_64__)
  // x32 numbers lie past every end, and are still killed.
  const RunOutcome x32 = run_in_child([&] {
    install_short_table();
    return outcome_of(::syscall(X32_SYSCALL_BIT | SYS_getpid));
  });
  EXPECT_EQ(x32.signal, SIGSYS);
#endif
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
