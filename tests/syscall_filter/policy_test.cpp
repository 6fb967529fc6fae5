// SPDX-License-Identifier: Apache-2.0
// The launcher's own filter, judged by running the built program.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/build_target.h"
#include "support/filter_checks.h"
#include "support/reference_filter.h"
#include "syscall_filter/filter_policy.h"
#include "syscall_filter/refusal_table.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::testing {
namespace {

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t NOSYS = SECCOMP_RET_ERRNO | ENOSYS;
constexpr std::uint32_t KILL = SECCOMP_RET_KILL_PROCESS;

constexpr std::uint64_t HIGH = 0xFFFF'FFFF'0000'0000;  // a high half the kernel never reads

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

// x86-64's program, built on either target.
class BuiltFilter : public BuiltFilterTest {
 protected:
  BuiltFilter() : BuiltFilterTest("x86_64", AUDIT_ARCH_X86_64) {}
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
      {"adjtimex, even only reading", make_call(159), REFUSE},
      {"clock_adjtime", make_call(305, {0}), REFUSE},
      {"quotactl", make_call(179), REFUSE},
      {"quotactl_fd", make_call(443, {3}), REFUSE},
      {"process_madvise", make_call(440, {3}), REFUSE},
      {"fanotify_init", make_call(300), REFUSE},
      {"fspick", make_call(433, {~0ULL}), REFUSE},
      {"open_tree_attr", make_call(467), REFUSE},
      {"open_tree", make_call(428), ALLOW},
      {"open_tree of a path", make_call(428, {3, 0x7ffd'0000, 0x80000}), ALLOW},
      {"open_tree cloning", make_call(428, {3, 0x7ffd'0000, 1}), REFUSE},
      {"open_tree cloning recursively", make_call(428, {3, 0x7ffd'0000, 0x80801}), REFUSE},
      {"open_tree with the clone flag in the high half", make_call(428, {3, 0, 1ULL << 32}), ALLOW},
      {"move_mount", make_call(429, {3}), ALLOW},
      {"fsopen", make_call(430, {0x7ffd'0000, 1}), REFUSE},
      {"fsconfig", make_call(431, {3, 6}), REFUSE},
      {"fsmount", make_call(432, {3, 1}), REFUSE},
      {"clone3", make_call(435, {0, 88}), NOSYS},
      {"clone", make_call(56, {0x11}), ALLOW},
      {"clone of a thread", make_call(56, {0x003D'0F00}), ALLOW},
      {"clone with CLONE_NEWUSER", make_call(56, {0x1000'0011}), REFUSE},
      {"clone with CLONE_NEWUSER among the other namespaces", make_call(56, {0x7E02'0011}), REFUSE},
      {"clone with the other namespaces", make_call(56, {0x6E02'0011}), ALLOW},
      {"clone with CLONE_NEWUSER's bit in the high half", make_call(56, {0x1000'0000ULL << 32}),
       ALLOW},
      {"unshare of a user namespace", make_call(272, {0x1000'0000}), REFUSE},
      {"unshare of a user and a mount namespace", make_call(272, {0x1002'0000}), REFUSE},
      {"unshare of a mount namespace", make_call(272, {0x0002'0000}), ALLOW},
      {"unshare of every other namespace", make_call(272, {0x6E02'0080}), ALLOW},
      {"unshare of CLONE_NEWUSER's value in the high half", make_call(272, {HIGH}), ALLOW},
      {"mknod of a character device", make_call(133, {0x7ffd'0000, 0020644, 0x103}), REFUSE},
      {"mknod of a whiteout", make_call(133, {0x7ffd'0000, 0020000, 0}), REFUSE},
      {"mknod of a block device", make_call(133, {0x7ffd'0000, 0060600, 0x700}), REFUSE},
      {"mknod of a block device, with a high half", make_call(133, {0, HIGH | 0060600}), REFUSE},
      {"mknod of a fifo", make_call(133, {0x7ffd'0000, 0010644}), ALLOW},
      {"mknod of a socket", make_call(133, {0x7ffd'0000, 0140644}), ALLOW},
      {"mknod of a regular file", make_call(133, {0x7ffd'0000, 0100644}), ALLOW},
      {"mknod of a regular file, no type given", make_call(133, {0x7ffd'0000, 0644}), ALLOW},
      {"mknod of a directory's type", make_call(133, {0x7ffd'0000, 0040755}), ALLOW},
      {"mknod of a character device's value as the path", make_call(133, {0020644, 0644}), ALLOW},
      {"mknodat of a character device", make_call(259, {3, 0x7ffd'0000, 0020644, 0x103}), REFUSE},
      {"mknodat of a whiteout", make_call(259, {~0ULL, 0x7ffd'0000, 0020000, 0}), REFUSE},
      {"mknodat of a block device", make_call(259, {3, 0x7ffd'0000, 0060600}), REFUSE},
      {"mknodat of a fifo", make_call(259, {3, 0x7ffd'0000, 0010644}), ALLOW},
      {"mknodat of a socket", make_call(259, {3, 0x7ffd'0000, 0140600}), ALLOW},
      {"mknodat with the mode as its second argument", make_call(259, {3, 0020644, 0644}), ALLOW},
      {"prlimit64 on another pid", make_call(302, {1234, 4, 0x7ffd'0000}), REFUSE},
      {"prlimit64 on pid -1", make_call(302, {0xFFFF'FFFF, 4, 0x7ffd'0000}), REFUSE},
      {"prlimit64 on itself", make_call(302, {0, 4, 0x7ffd'0000}), ALLOW},
      {"prlimit64 on 0 with a high half", make_call(302, {HIGH, 4, 0x7ffd'0000}), ALLOW},
      {"prlimit64 reading another pid", make_call(302, {1234, 4, 0, 0x7ffd'0000}), ALLOW},
      {"prlimit64 with a new limit at a high address", make_call(302, {1234, 4, 0x1'0000'0000}),
       REFUSE},
      {"setpriority of itself", make_call(141, {0, 0, 10}), ALLOW},
      {"setpriority of itself, high halves", make_call(141, {HIGH, HIGH, 10}), ALLOW},
      // By number a pid is another process's or the caller's own alike.
      {"setpriority of a process by its pid, another's or its own", make_call(141, {0, 1234, 10}),
       REFUSE},
      {"setpriority of a pid with a high half", make_call(141, {0, HIGH | 1234, 10}), REFUSE},
      {"setpriority of its process group", make_call(141, {1, 0, 10}), REFUSE},
      {"setpriority of a user", make_call(141, {2, 1000, 10}), REFUSE},
      {"getpriority of another process", make_call(140, {0, 1234}), ALLOW},
      {"ioprio_set of itself", make_call(251, {1, 0, 0x6000}), ALLOW},
      {"ioprio_set of itself, high halves", make_call(251, {HIGH | 1, HIGH, 0x6000}), ALLOW},
      {"ioprio_set of a process by its pid, another's or its own",
       make_call(251, {1, 1234, 0x6000}), REFUSE},
      {"ioprio_set of a process group, with a high half", make_call(251, {HIGH | 2, 0, 0}), REFUSE},
      {"ioprio_set of a process group", make_call(251, {2, 0, 0x6000}), REFUSE},
      {"ioprio_set of a user", make_call(251, {3, 0, 0x6000}), REFUSE},
      {"perf_event_open on itself", make_call(298, {0x7ffd'0000, 0, ~0ULL, ~0ULL, 0}), ALLOW},
      {"perf_event_open on another task", make_call(298, {0x7ffd'0000, 1234, ~0ULL, ~0ULL, 8}),
       ALLOW},
      {"perf_event_open on every process", make_call(298, {0x7ffd'0000, 0xFFFF'FFFF, 0}), REFUSE},
      {"perf_event_open on every process, high half", make_call(298, {0, HIGH | 0xFFFF'FFFF, 0}),
       REFUSE},
      {"perf_event_open by cgroup", make_call(298, {0x7ffd'0000, 5, 0, ~0ULL, 4}), REFUSE},
      {"perf_event_open by cgroup among other flags", make_call(298, {0, 5, 0, ~0ULL, 0xF}),
       REFUSE},
      {"perf_event_open with every flag but the cgroup's",
       make_call(298, {0, 5, 0, ~0ULL, ~std::uint64_t{4}}), ALLOW},
      {"keyctl moving its session keyring to the parent", make_call(250, {18}), REFUSE},
      {"keyctl joining a session keyring", make_call(250, {1}), ALLOW},
      {"keyctl with 18 as its second argument", make_call(250, {2, 18}), ALLOW},
      {"request_key with callout information", make_call(249, {1, 2, 3, 0}), REFUSE},
      {"request_key without", make_call(249, {1, 2, 0, 0}), ALLOW},
      {"renameat2 with RENAME_WHITEOUT", make_call(316, {3, 1, 3, 2, 4}), REFUSE},
      {"renameat2 with RENAME_WHITEOUT and RENAME_NOREPLACE", make_call(316, {3, 1, 3, 2, 5}),
       REFUSE},
      {"renameat2 plain", make_call(316, {3, 1, 3, 2, 0}), ALLOW},
      {"renameat2 exchanging", make_call(316, {3, 1, 3, 2, 2}), ALLOW},
      {"renameat2 with the flag only in the high half", make_call(316, {3, 1, 3, 2, 4ULL << 32}),
       ALLOW},
      {"fcntl F_SETLEASE", make_call(72, {3, 1024, 0}), REFUSE},
      {"fcntl F_GETLEASE", make_call(72, {3, 1025}), ALLOW},
      {"fcntl F_SETLK", make_call(72, {3, 6}), ALLOW},
      {"fcntl F_SETLEASE's value as the lease type", make_call(72, {3, 4, 1024}), ALLOW},
      {"syslog reading the log", make_call(SYSLOG, {3}), ALLOW},
      {"syslog consuming the log", make_call(SYSLOG, {2, 0, 100}), REFUSE},
      {"syslog asking the unread size", make_call(SYSLOG, {9}), ALLOW},
      {"syslog clearing the log", make_call(SYSLOG, {5}), REFUSE},
      {"syslog setting the console level", make_call(SYSLOG, {8, 0, 1}), REFUSE},
      {"syslog clearing, with a high half", make_call(SYSLOG, {0x1'0000'0005}), REFUSE},
      {"syslog asking the buffer size", make_call(SYSLOG, {10}), ALLOW},
      {"syslog's clear action as its length", make_call(SYSLOG, {3, 0, 5}), ALLOW},
      {"socketpair with inet", make_call(53, {AF_INET}), REFUSE},
      {"socketpair with tipc", make_call(53, {30, 5}), REFUSE},
      {"socketpair with unix", make_call(53, {AF_UNIX, SOCK_STREAM}), ALLOW},
      {"socketpair with unix, with a high half", make_call(53, {HIGH | AF_UNIX}), ALLOW},
      {"socketpair with family 0", make_call(53, {0}), REFUSE},
      {"connect", make_call(42, {AF_INET}), ALLOW},
      {"bind", make_call(49, {AF_INET}), ALLOW},
      {"number before socket", make_call(40, {AF_INET}), ALLOW},
      {"number before io_uring_setup", make_call(424), ALLOW},
      {"socket with a bit above the low 16", make_call(0x1'0029, {AF_INET}), NOSYS},
      {"io_uring_setup with a bit above the low 16", make_call(0x1'01A9), NOSYS},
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
      {"KDSKBDIACR", make_call(IOCTL, {0, 0x4B4B}), REFUSE},
      {"KDSKBDIACRUC", make_call(IOCTL, {0, 0x4BFB}), REFUSE},
      {"KDSETMODE", make_call(IOCTL, {0, 0x4B3A}), REFUSE},
      {"K family number without a name", make_call(IOCTL, {0, 0x4B99}), REFUSE},
      {"KDGKBENT", make_call(IOCTL, {0, 0x4B46}), ALLOW},
      {"KDGKBTYPE", make_call(IOCTL, {0, 0x4B33}), ALLOW},
      {"KDGKBDIACRUC", make_call(IOCTL, {0, 0x4BFA}), ALLOW},
      {"KDGETMODE with a high half", make_call(IOCTL, {0, HIGH | 0x4B3B}), ALLOW},
      {"KDSETMODE with a high half", make_call(IOCTL, {0, HIGH | 0x4B3A}), REFUSE},
      {"K type byte under a direction and size", make_call(IOCTL, {0, 0x8004'4B3A}), ALLOW},
      {"TIOCCONS", make_call(IOCTL, {0, 0x541D}), REFUSE},
      {"TIOCGWINSZ", make_call(IOCTL, {0, 0x5413}), ALLOW},
      {"VT_ACTIVATE", make_call(IOCTL, {0, 0x5606}), REFUSE},
      {"VT_LOCKSWITCH", make_call(IOCTL, {0, 0x560B}), REFUSE},
      {"VT_GETSTATE", make_call(IOCTL, {0, 0x5603}), ALLOW},
      {"VT_RELDISP", make_call(IOCTL, {0, 0x5605}), ALLOW},
      {"FICLONE", make_call(IOCTL, {4, 0x4004'9409, 3}), ALLOW},
      {"FICLONERANGE", make_call(IOCTL, {4, 0x4020'940D}), ALLOW},
      {"FIDEDUPERANGE", make_call(IOCTL, {4, 0xC018'9436}), ALLOW},
      {"BTRFS_IOC_SNAP_CREATE", make_call(IOCTL, {3, 0x5000'9401}), REFUSE},
      {"BTRFS_IOC_SNAP_CREATE_V2", make_call(IOCTL, {3, 0x5000'9417}), REFUSE},
      {"BTRFS_IOC_SUBVOL_CREATE", make_call(IOCTL, {3, 0x5000'940E}), REFUSE},
      {"BTRFS_IOC_SUBVOL_CREATE_V2", make_call(IOCTL, {3, 0x5000'9418}), REFUSE},
      {"BTRFS_IOC_SNAP_DESTROY", make_call(IOCTL, {3, 0x5000'940F}), REFUSE},
      {"BTRFS_IOC_SNAP_DESTROY_V2", make_call(IOCTL, {3, 0x5000'943F}), REFUSE},
      {"BTRFS_IOC_SUBVOL_SETFLAGS", make_call(IOCTL, {3, 0x4008'941A}), REFUSE},
      {"BTRFS_IOC_DEFAULT_SUBVOL", make_call(IOCTL, {3, 0x4008'9413}), REFUSE},
      {"BTRFS_IOC_SUBVOL_GETFLAGS", make_call(IOCTL, {3, 0x8008'9419}), ALLOW},
      {"BTRFS_IOC_TREE_SEARCH", make_call(IOCTL, {3, 0xD000'9411}), ALLOW},
      {"FS_IOC_SHUTDOWN", make_call(IOCTL, {3, 0x8004'587D}), REFUSE},
      {"EXT4_IOC_SETFSUUID", make_call(IOCTL, {3, 0x4008'662C}), REFUSE},
      {"EXT4_IOC_GETFSUUID", make_call(IOCTL, {3, 0x8008'662C}), ALLOW},
      {"EXT4_IOC_SET_TUNE_SB_PARAM of any size", make_call(IOCTL, {3, 0x4123'662E}), REFUSE},
      {"FS_IOC_ENABLE_VERITY", make_call(IOCTL, {3, 0x4080'6685}), REFUSE},
      {"FS_IOC_MEASURE_VERITY", make_call(IOCTL, {3, 0xC004'6686}), ALLOW},
      {"FS_IOC_GETFLAGS", make_call(IOCTL, {3, 0x8008'6601}), ALLOW},
      {"SIOCSIFMTU", make_call(IOCTL, {3, 0x8922}), REFUSE},
      {"SIOCSIFFLAGS", make_call(IOCTL, {3, 0x8914}), REFUSE},
      {"SIOCBRADDBR", make_call(IOCTL, {3, 0x89A0}), REFUSE},
      {"SIOCBRDELIF", make_call(IOCTL, {3, 0x89A3}), REFUSE},
      {"SIOCDEVPRIVATE", make_call(IOCTL, {3, 0x89F0}), REFUSE},
      {"SIOCDEVPRIVATE+15", make_call(IOCTL, {3, 0x89FF}), REFUSE},
      {"SIOCPROTOPRIVATE+7", make_call(IOCTL, {3, 0x89E7}), REFUSE},
      {"0x89DF, below the private ranges", make_call(IOCTL, {3, 0x89DF}), ALLOW},
      {"SIOCGIFFLAGS", make_call(IOCTL, {3, 0x8913}), ALLOW},
      {"SIOCGIFMTU", make_call(IOCTL, {3, 0x8921}), ALLOW},
      {"SIOCGIFINDEX", make_call(IOCTL, {3, 0x8933}), ALLOW},
      {"SIOCSIWESSID", make_call(IOCTL, {3, 0x8B1A}), REFUSE},
      {"SIOCGIWESSID", make_call(IOCTL, {3, 0x8B1B}), ALLOW},
      {"FIONREAD", make_call(IOCTL, {3, 0x541B}), ALLOW},
      {"FIFREEZE's value as the descriptor", make_call(IOCTL, {FIFREEZE_REQUEST, TCGETS_REQUEST}),
       ALLOW},
      {"TIOCSTI's value as the descriptor", make_call(IOCTL, {TIOCSTI_REQUEST, TCGETS_REQUEST}),
       ALLOW},
      {"TIOCSTI's value as the third argument",
       make_call(IOCTL, {0, TCGETS_REQUEST, TIOCSTI_REQUEST}), ALLOW},
      {"TIOCSTI's value under another number", make_call(IOCTL + 1, {0, TIOCSTI_REQUEST}), ALLOW},
      {"x32 TIOCSTI", make_call(X32_SYSCALL_BIT | IOCTL, {0, TIOCSTI_REQUEST}), KILL},
      {"the highest number the table knows", make_call(X86_64_UNKNOWN_FROM - 1), ALLOW},
      {"the first number past the table", make_call(X86_64_UNKNOWN_FROM), NOSYS},
      {"a number far past the table", make_call(1000, {AF_INET}), NOSYS},
      {"highest number below x32", make_call(0x3FFF'FFFF), NOSYS},
      {"uretprobe, below the table's end", make_call(335), ALLOW},
      {"uprobe", make_call(336), ALLOW},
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

// The compiled program against the rule set it comes from, for every
// number below 1024 and arguments near every operand of the table.
TEST_F(BuiltFilter, SweepsEveryNumberBelow1024) {
  const SyscallFilter filter = make_syscall_filter(*find_filter_target("x86_64"));
  const std::uint64_t arguments[] = {AF_UNIX,
                                     AF_INET,
                                     0x1'0000'0001,
                                     0xFFFF'FFFF,
                                     TIOCSTI_REQUEST,
                                     TCGETS_REQUEST,
                                     0x1'0000'5412,
                                     FIFREEZE_REQUEST,
                                     KDSKBSENT_REQUEST,
                                     0x4B46,
                                     0x4B00,
                                     0x89F7,
                                     0x8B02,
                                     1024,
                                     0,
                                     2,
                                     4,
                                     8,
                                     18,
                                     0x1'0000'0005};
  const std::uint32_t foreign_arches[] = {AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64, AUDIT_ARCH_ARM, 0};
  for (std::uint32_t nr = 0; nr < 1024; ++nr) {
    for (const std::uint64_t arg0 : arguments) {
      for (const std::uint64_t arg1 : arguments) {
        SCOPED_TRACE(::testing::Message() << "nr " << nr << ", args " << arg0 << " " << arg1);
        const seccomp_data call = make_call(nr, {arg0, arg1, arg1, 0, arg0});
        EXPECT_EQ(verdict(call), reference_verdict(filter, call));
      }
      for (const std::uint32_t arch : foreign_arches) {
        EXPECT_EQ(verdict(make_call(nr, {arg0}, arch)), KILL) << "nr " << nr << ", arch " << arch;
      }
    }
  }
}

// Each row of the table, given a call that meets its conditions, gets the
// row's answer from the built program: nothing is lost between the rows and
// the program.
void expect_every_row_answered(std::span<const Refusal> rows, std::span<const sock_filter> program,
                               std::uint32_t arch) {
  ASSERT_FALSE(rows.empty());
  for (const Refusal& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.name << " " << row.condition);
    std::array<std::uint64_t, 6> args{};
    for (const ArgCondition& condition : row.when.conditions()) {
      const std::uint64_t mask = condition.width == ArgCondition::Width::Bits32
                                     ? condition.mask & 0xFFFF'FFFF
                                     : condition.mask;
      std::uint64_t& arg = args[condition.arg_index];
      // Equal: the operand's bits under the mask; NotEqual: one bit changed.
      arg = (arg & ~mask) | (condition.operand & mask);
      if (condition.comparison == ArgCondition::Comparison::NotEqual) arg ^= mask & (0 - mask);
    }
    // A group refused but for its getters: a member no getter is.
    if (!row.when.allowed.empty()) {
      const std::uint8_t index = row.when.conditions().front().arg_index;
      while (std::find(row.when.allowed.begin(), row.when.allowed.end(),
                       static_cast<std::uint32_t>(args[index])) != row.when.allowed.end()) {
        ++args[index];
      }
    }
    EXPECT_EQ(verdict_of(program, make_call(row.number, args, arch)), action_of(row.answer));
  }
}

TEST_F(BuiltFilter, AnswersEveryRowAsItSays) {
  expect_every_row_answered(x86_64_refusals(), program_.instructions, AUDIT_ARCH_X86_64);
}

// The kernel copies and checks the program at every launch and runs it on
// every call whose verdict depends on its arguments: it stays a small
// fraction of BPF_MAXINSNS (4096).
TEST_F(BuiltFilter, StaysFarWithinTheKernelsLimit) {
  EXPECT_LE(program_.instructions.size(), 512U);
}

TEST_F(BuiltFilter, IsTheSameOnEveryBuild) {
  auto again = build_syscall_filter_for("x86_64");
  ASSERT_TRUE(again.ok());
  expect_same_program(program_.instructions, again.value().instructions);
}

// The launcher installs the program of the target it was built for.
TEST(FilterTarget, TheLauncherTakesItsOwnTargetsProgram) {
  auto own = build_syscall_filter();
  auto named = build_syscall_filter_for(BUILD_ARCH);
  ASSERT_TRUE(own.ok() && named.ok());
  expect_same_program(own.value().instructions, named.value().instructions);
  // A number no call has: ENOSYS under the build's own architecture only.
  const bool x86_64 = BUILD_ARCH == "x86_64";
  const std::uint32_t own_arch = x86_64 ? AUDIT_ARCH_X86_64 : AUDIT_ARCH_AARCH64;
  const std::uint32_t other_arch = x86_64 ? AUDIT_ARCH_AARCH64 : AUDIT_ARCH_X86_64;
  EXPECT_EQ(verdict_of(own.value().instructions, make_call(1000, {}, own_arch)), NOSYS);
  EXPECT_EQ(verdict_of(own.value().instructions, make_call(1000, {}, other_arch)), KILL);
}

// The launcher's program is a view of its compact rows compiled at compile
// time; the compiler at run time, given the generic model made from the
// same rows, must give the very same program, on both targets.
TEST(FilterTarget, ItsProgramIsTheRunTimeCompilersOfTheGenericRuleSet) {
  for (const char* arch : {"x86_64", "aarch64"}) {
    SCOPED_TRACE(arch);
    auto built = build_syscall_filter_for(arch);
    ASSERT_TRUE(built.ok());
    auto generic = compile_syscall_filter(make_syscall_filter(*find_filter_target(arch)));
    ASSERT_TRUE(generic.ok()) << describe_compile_error(generic.error());
    expect_same_program(built.value().instructions, generic.value().instructions);
  }
}

// The compact rows are the documented rows, one for one and in order: the
// same number and answer, and as the rule the allowed values (each a
// NotEqual of the first condition's argument) followed by the row's own
// conditions.
TEST(CompactRows, AreTheDocumentedRows) {
  const std::span<const Refusal> rows = x86_64_refusals();
  const CompactTable compact = x86_64_compact_refusals();
  ASSERT_EQ(compact.rows.size(), rows.size());
  const auto same = [](const ArgCondition& a, const ArgCondition& b) {
    return a.arg_index == b.arg_index && a.width == b.width && a.comparison == b.comparison &&
           a.operand == b.operand && a.mask == b.mask;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Refusal& row = rows[i];
    const CompactRefusal& folded = compact.rows[i];
    SCOPED_TRACE(::testing::Message() << row.name << " " << row.condition);
    EXPECT_EQ(folded.number, row.number);
    EXPECT_EQ(folded.action, answer_index(row.answer));
    std::vector<ArgCondition> expected;
    for (const std::uint32_t value : row.when.allowed) {
      expected.push_back({.arg_index = row.when.conditions().front().arg_index,
                          .width = ArgCondition::Width::Bits32,
                          .comparison = ArgCondition::Comparison::NotEqual,
                          .operand = value});
    }
    const std::span<const ArgCondition> own = row.when.conditions();
    expected.insert(expected.end(), own.begin(), own.end());
    ASSERT_LE(std::size_t{folded.first} + folded.count, compact.conditions.size());
    const std::span<const ArgCondition> rule =
        compact.conditions.subspan(folded.first, folded.count);
    EXPECT_TRUE(std::equal(rule.begin(), rule.end(), expected.begin(), expected.end(), same));
  }
}

TEST(FilterTarget, OnlyX86_64AndAarch64HaveAFilter) {
  for (const char* arch : {"x86", "i386", "arm", "aarch64_be", "riscv64", "unknown", ""}) {
    SCOPED_TRACE(arch);
    auto built = build_syscall_filter_for(arch);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text, std::string("seccomp: no filter for ") + arch);
  }
}

// aarch64's program, built on either target: the same rows by aarch64's own
// numbers, under AUDIT_ARCH_AARCH64, and no x32 rule.
class BuiltAarch64Filter : public BuiltFilterTest {
 protected:
  BuiltAarch64Filter() : BuiltFilterTest("aarch64", AUDIT_ARCH_AARCH64) {}
};

TEST_F(BuiltAarch64Filter, GivesTheVerdictOfEachCall) {
  // aarch64's numbers: the generic table.
  constexpr std::uint32_t A_IOCTL = 29;
  constexpr std::uint32_t A_SOCKET = 198;
  constexpr std::uint32_t A_SYSLOG = 116;
  constexpr std::uint32_t A_FCNTL = 25;
  constexpr std::uint32_t A_PRLIMIT64 = 261;
  constexpr std::uint32_t A_RENAMEAT2 = 276;
  struct Case {
    const char* name;
    std::uint32_t nr;
    std::array<std::uint64_t, 6> args;
    std::uint32_t arch;
    std::uint32_t verdict;
  };
  constexpr std::uint32_t A64 = AUDIT_ARCH_AARCH64;
  const Case cases[] = {
      {"unix socket", A_SOCKET, {AF_UNIX, SOCK_STREAM}, A64, ALLOW},
      {"family 1 with a high half", A_SOCKET, {0x1'0000'0001}, A64, ALLOW},
      {"inet socket", A_SOCKET, {AF_INET, SOCK_STREAM}, A64, REFUSE},
      {"netlink socket", A_SOCKET, {AF_NETLINK, SOCK_RAW}, A64, REFUSE},
      {"x86-64's socket number, pivot_root here", SOCKET, {AF_INET}, A64, ALLOW},
      {"socketpair with inet", 199, {AF_INET}, A64, REFUSE},
      {"socketpair with unix", 199, {AF_UNIX}, A64, ALLOW},
      {"clone with CLONE_NEWUSER", 220, {0x1000'0011}, A64, REFUSE},
      {"clone with the other namespaces", 220, {0x6E02'0011}, A64, ALLOW},
      {"unshare of a user namespace", 97, {0x1000'0000}, A64, REFUSE},
      {"unshare of a mount namespace", 97, {0x0002'0000}, A64, ALLOW},
      {"mknodat of a character device", 33, {3, 0x7ffd'0000, 0020644, 0x103}, A64, REFUSE},
      {"mknodat of a block device", 33, {3, 0x7ffd'0000, 0060600}, A64, REFUSE},
      {"mknodat of a fifo", 33, {3, 0x7ffd'0000, 0010644}, A64, ALLOW},
      {"x86-64's mknod number, getpgid here", 133, {0, 0020644}, A64, ALLOW},
      {"open_tree cloning", 428, {3, 0x7ffd'0000, 1}, A64, REFUSE},
      {"open_tree of a path", 428, {3, 0x7ffd'0000, 0}, A64, ALLOW},
      {"fsopen", 430, {0x7ffd'0000, 1}, A64, REFUSE},
      {"fsconfig", 431, {3, 6}, A64, REFUSE},
      {"fsmount", 432, {3, 1}, A64, REFUSE},
      {"the highest number the table knows", AARCH64_UNKNOWN_FROM - 1, {}, A64, ALLOW},
      {"the first number past the table", AARCH64_UNKNOWN_FROM, {}, A64, NOSYS},
      {"TIOCSTI", A_IOCTL, {0, TIOCSTI_REQUEST}, A64, REFUSE},
      {"TIOCSTI with a high half", A_IOCTL, {0, HIGH | TIOCSTI_REQUEST}, A64, REFUSE},
      {"TCGETS", A_IOCTL, {0, TCGETS_REQUEST}, A64, ALLOW},
      {"FIFREEZE", A_IOCTL, {3, FIFREEZE_REQUEST}, A64, REFUSE},
      {"KDGKBSENT, which only reads", A_IOCTL, {0, KDGKBSENT_REQUEST}, A64, ALLOW},
      {"TIOCSTI under x86-64's ioctl number, fremovexattr here",
       IOCTL,
       {0, TIOCSTI_REQUEST},
       A64,
       ALLOW},
      {"syslog consuming the log", A_SYSLOG, {2}, A64, REFUSE},
      {"syslog reading the log", A_SYSLOG, {3}, A64, ALLOW},
      {"fcntl F_SETLEASE", A_FCNTL, {3, 1024}, A64, REFUSE},
      {"fcntl F_GETLEASE", A_FCNTL, {3, 1025}, A64, ALLOW},
      {"prlimit64 on another pid", A_PRLIMIT64, {1234, 4, 0x7ffd'0000}, A64, REFUSE},
      {"prlimit64 on itself", A_PRLIMIT64, {0, 4, 0x7ffd'0000}, A64, ALLOW},
      {"renameat2 with RENAME_WHITEOUT", A_RENAMEAT2, {3, 1, 3, 2, 4}, A64, REFUSE},
      {"renameat2 plain", A_RENAMEAT2, {3, 1, 3, 2, 0}, A64, ALLOW},
      {"reboot", 142, {0xFEE1DEAD}, A64, REFUSE},
      {"bpf", 280, {5}, A64, REFUSE},
      {"init_module", 105, {}, A64, REFUSE},
      {"io_uring_setup, one number on both", IO_URING_SETUP, {1}, A64, REFUSE},
      {"clone3", 435, {0, 88}, A64, NOSYS},
      {"clone", 220, {0x11}, A64, ALLOW},
      {"open_tree_attr", 467, {}, A64, REFUSE},
      {"x86-64's iopl number, getpid here", 172, {3}, A64, ALLOW},
      {"x86-64's ioperm number, getppid here", 173, {0, 0x400, 1}, A64, ALLOW},
      // No x32 rule: a number past the table answers ENOSYS, as the kernel does.
      {"x32 bit with socket's number", X32_SYSCALL_BIT | A_SOCKET, {AF_INET}, A64, NOSYS},
      {"highest number", 0xFFFF'FFFF, {}, A64, NOSYS},
      // The 32-bit convention of a compat task, and every other architecture.
      {"arm socket", 281, {AF_INET}, AUDIT_ARCH_ARM, KILL},
      {"arm getpid", 20, {}, AUDIT_ARCH_ARM, KILL},
      {"x86-64 unix socket", SOCKET, {AF_UNIX}, AUDIT_ARCH_X86_64, KILL},
      {"aarch64 without the 64-bit flag", 172, {}, A64 & ~__AUDIT_ARCH_64BIT, KILL},
      {"big-endian aarch64", 172, {}, A64 & ~__AUDIT_ARCH_LE, KILL},
      {"architecture 0", 172, {}, 0, KILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict(c.nr, c.args, c.arch), c.verdict);
  }
}

// The compiled program against its rule set, for every number below 1024,
// and every number killed under any other architecture.
TEST_F(BuiltAarch64Filter, SweepsEveryNumberBelow1024) {
  const SyscallFilter filter = make_syscall_filter(*find_filter_target("aarch64"));
  EXPECT_FALSE(filter.kill_x32_numbers);
  const std::uint64_t arguments[] = {AF_UNIX,
                                     AF_INET,
                                     0x1'0000'0001,
                                     0xFFFF'FFFF,
                                     TIOCSTI_REQUEST,
                                     TCGETS_REQUEST,
                                     0x4B46,
                                     0x8B02,
                                     1024,
                                     0,
                                     2,
                                     4};
  const std::uint32_t foreign_arches[] = {AUDIT_ARCH_ARM, AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, 0};
  for (std::uint32_t nr = 0; nr < 1024; ++nr) {
    for (const std::uint64_t arg0 : arguments) {
      for (const std::uint64_t arg1 : arguments) {
        const seccomp_data call = make_call(nr, {arg0, arg1, arg1, 0, arg0}, AUDIT_ARCH_AARCH64);
        EXPECT_EQ(verdict_of(program_.instructions, call), reference_verdict(filter, call))
            << "nr " << nr << ", args " << arg0 << " " << arg1;
      }
    }
    for (const std::uint32_t arch : foreign_arches) {
      EXPECT_EQ(verdict(nr, {AF_UNIX}, arch), KILL) << "nr " << nr << ", arch " << arch;
    }
  }
}

TEST_F(BuiltAarch64Filter, AnswersEveryRowAsItSays) {
  expect_every_row_answered(aarch64_refusals(), program_.instructions, AUDIT_ARCH_AARCH64);
}

// Every row of the table is a row of aarch64's but those of the calls
// aarch64 lacks, with the same condition and answer.
TEST(Aarch64Rows, AreTheTablesRowsByAarch64Numbers) {
  std::vector<const Refusal*> expected;
  for (const Refusal& row : x86_64_refusals()) {
    if (row.aarch64 == NO_CALL) {
      EXPECT_TRUE(row.name == "iopl" || row.name == "ioperm" || row.name == "mknod") << row.name;
    } else {
      expected.push_back(&row);
    }
  }
  const std::span<const Refusal> rows = aarch64_refusals();
  ASSERT_EQ(rows.size(), expected.size());
  for (const Refusal& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.name << " " << row.condition);
    const auto same = std::find_if(expected.begin(), expected.end(), [&](const Refusal* x86) {
      return x86->name == row.name && x86->condition == row.condition && x86->aarch64 == row.number;
    });
    ASSERT_NE(same, expected.end()) << "no row of the table under aarch64 number " << row.number;
    EXPECT_EQ((*same)->answer, row.answer);
    EXPECT_EQ((*same)->when.count, row.when.count);
    expected.erase(same);
  }
}

TEST_F(BuiltAarch64Filter, StaysFarWithinTheKernelsLimit) {
  EXPECT_LE(program_.instructions.size(), 512U);
}

}  // namespace
}  // namespace qls::testing
