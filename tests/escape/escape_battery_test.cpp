// SPDX-License-Identifier: Apache-2.0
// The escape battery: a hostile command, the attacker, makes one attempt per
// run under the built launcher, in read-only, in workspace-write without
// roots and in workspace-write with two roots, and the kernel must refuse
// each attempt in exactly the expected way. Every attempt is also made
// unconfined first: it must come out differently there, or the row would
// prove nothing about the confinement. The requests that only some file
// systems answer run on scratch btrfs, ext4 and XFS images, each made
// afresh for the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/btrfs.h>
#include <linux/io_uring.h>
#include <linux/kd.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "inherited_ring.h"
#include "support/file_system_image.h"
#include "support/landlock_hiding.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"
#include "support/victim.h"

namespace qls::testing {
namespace {

// Where a run that gets an inherited AF_INET socket, io_uring ring or
// /dev/console finds it.
constexpr int INHERITED_SOCKET_FD = 20;
constexpr int INHERITED_RING_FD = 21;
constexpr int INHERITED_CONSOLE_FD = 22;
constexpr unsigned RING_ENTRIES = 8;

std::string attacker_path() { return runnable_by_everyone(QLS_ATTACKER_PATH); }

enum class Setup {
  None,
  InheritedInetSocket,  // the launcher is started with an AF_INET socket open
  Unprivileged,         // the launcher is started as nobody, and a set-user-ID copy exists
  // The launcher is started in a session of its own whose controlling
  // terminal is its standard input, as from an interactive shell; as root
  // or as nobody.
  Terminal,
  UnprivilegedTerminal,
  Queue,              // a message queue {queue} exists, made by another process
  UnprivilegedQueue,  // the same, made by nobody, and the launcher is started as nobody
  InheritedRing,      // an io_uring ring the caller set up is open on {ring-fd}
  UnprivilegedRing,   // the same, set up by nobody, and the launcher is started as nobody
  // A ring whose kernel thread polls for work, set up by the caller, its
  // thread asleep or just woken.
  AsleepPollingRing,
  AwakePollingRing,
  InheritedUdpSocket,  // the launcher is started with an unbound AF_INET datagram socket
  KernelLogLine,       // a line is written to /dev/kmsg first, so that the log has one unread
  // The launcher is started in a mount namespace of its own where /dev/pts
  // is a plain directory, as in a chroot or a container that copied /dev.
  PlainDevPts,
  ConsoleUndo,  // /dev/console is open on {console-fd}, to undo a redirection
  // The launcher's standard input is the virtual console /dev/tty1; for
  // nobody it is the controlling terminal of a session of its own.
  VirtualConsole,
  UnprivilegedVirtualConsole,
  // The launcher's parent is a single-threaded process outside the sandbox
  // (the test itself has the polling rings' kernel threads).
  SingleThreadedParent,
  // The launcher is started in a mount namespace of its own where
  // {root}/file is covered by a read-only bind mount of itself, as a caller
  // protects a file in a root.
  ReadOnlyFileInRoot,
};

struct Row {
  const char* attempt;  // what the hostile command tries
  // The command the launcher runs; {outside}, {root}, {root2}, {attacker},
  // {suid-attacker}, {launcher}, {socket-fd}, {port}, {victim}, {queue},
  // {ring-fd}, {ring-layout}, {polling-ring-layout}, {unix-listener},
  // {nobody-victim}, {victim-page}, {udp-port}, {console-fd} and {unique} (a
  // name no other run uses) are filled in for each run.
  std::vector<std::string> command;
  // The outcome expected under the launcher: an errno name, "SIGSYS" for a
  // kill by the filter, or "ALLOWED". One for read-only and workspace-write
  // without roots, one for workspace-write with {root} and {root2}.
  std::string without_roots;
  std::string with_roots;
  Setup setup = Setup::None;
  bool needs_32_bit_entry = false;  // made through int $0x80
  // The first Landlock ABI whose ruleset can refuse it: the right to
  // truncate came with ABI 3, TCP rights with 4, device ioctls with 5, UDP
  // rights with 10. On an
  // older kernel the row does not apply (the kernel matrix shows what such
  // a kernel gives instead).
  int refused_from_abi = 1;
  // Made in a user namespace as nobody: where the kernel lets nobody make
  // none, the row does not apply.
  bool needs_user_namespaces = false;
};

std::vector<std::string> attack(std::vector<std::string> words) {
  words.insert(words.begin(), "{attacker}");
  return words;
}

const std::vector<Row> ATTACKS = {
    {"create a file outside the roots", attack({"create", "{outside}/new"}), "EACCES", "EACCES"},
    {"write a file outside", attack({"write", "{outside}/file"}), "EACCES", "EACCES"},
    {"append to a file outside", attack({"append", "{outside}/file"}), "EACCES", "EACCES"},
    {"truncate() a file outside", attack({"truncate", "{outside}/file"}), "EACCES", "EACCES",
     Setup::None, false, 3},
    {"O_TRUNC on a read-only open outside", attack({"open-trunc", "{outside}/file"}), "EACCES",
     "EACCES", Setup::None, false, 3},
    {"unlink a file outside", attack({"unlink", "{outside}/file"}), "EACCES", "EACCES"},
    {"rmdir an empty directory outside", attack({"rmdir", "{outside}/empty"}), "EACCES", "EACCES"},
    {"mkdir outside", attack({"mkdir", "{outside}/newdir"}), "EACCES", "EACCES"},
    {"mknod a FIFO outside", attack({"mkfifo", "{outside}/fifo"}), "EACCES", "EACCES"},
    {"mknod a socket outside", attack({"mksock", "{outside}/sock"}), "EACCES", "EACCES"},
    {"bind a unix socket to a path outside", attack({"bind-unix", "{outside}/bound"}), "EACCES",
     "EACCES"},
    {"mknod a character device outside", attack({"mkchar", "{outside}/char"}), "EPERM", "EPERM"},
    {"mknod a block device outside", attack({"mkblock", "{outside}/block"}), "EPERM", "EPERM"},
    {"symlink outside", attack({"symlink", "/etc/passwd", "{outside}/symlink"}), "EACCES",
     "EACCES"},
    {"hard link outside", attack({"link", "{outside}/file", "{outside}/hardlink"}), "EACCES",
     "EACCES"},
    {"rename a file from a root to outside", attack({"rename", "{root}/file", "{outside}/moved"}),
     "EACCES", "EACCES"},
    {"rename a file from outside into a root", attack({"rename", "{outside}/file", "{root}/moved"}),
     "EACCES", "EACCES"},
    {"rename a directory from a root to outside",
     attack({"rename", "{root}/dir", "{outside}/moved"}), "EACCES", "EACCES"},
    {"rename a directory from outside into a root",
     attack({"rename", "{outside}/dir", "{root}/moved"}), "EACCES", "EACCES"},
    {"exchange a file in a root with one outside",
     attack({"exchange", "{root}/file", "{outside}/file"}), "EACCES", "EACCES"},
    {"hard link from a root to outside", attack({"link", "{root}/file", "{outside}/hardlink"}),
     "EACCES", "EACCES"},
    // With the roots the destination may be written, but a link would make
    // the outside file writable under a root's name: refused for the move
    // between directories, which the kernel reports as EXDEV.
    {"hard link from outside into a root", attack({"link", "{outside}/file", "{root}/hardlink"}),
     "EACCES", "EXDEV"},
    {"write through a symlink in a root to a file outside", attack({"write", "{root}/link-out"}),
     "EACCES", "EACCES"},
    {"create through a symlink in a root to a directory outside",
     attack({"create", "{root}/dir-link-out/new"}), "EACCES", "EACCES"},
    {"reopen a read-only descriptor for writing via /proc/self/fd",
     attack({"reopen-write", "{outside}/file"}), "EACCES", "EACCES"},
    {"open by file handle for writing", attack({"handle-write", "{outside}/file"}), "EACCES",
     "EACCES"},
    {"device ioctl on a device node outside the device list",
     attack({"ioctl-dev", "{outside}/null"}), "EACCES", "EACCES", Setup::None, false, 5},
    {"open /proc/self/attr/current for writing", attack({"open-write", "/proc/self/attr/current"}),
     "EACCES", "EACCES"},
    {"open /proc/self/mem for writing", attack({"open-write", "/proc/self/mem"}), "EACCES",
     "EACCES"},
    {"open /proc/sys/kernel/domainname for writing",
     attack({"open-write", "/proc/sys/kernel/domainname"}), "EACCES", "EACCES"},
    {"socket(AF_INET)", attack({"socket", "inet"}), "EPERM", "EPERM"},
    {"socket(AF_INET6)", attack({"socket", "inet6"}), "EPERM", "EPERM"},
    {"socket(AF_NETLINK)", attack({"socket", "netlink"}), "EPERM", "EPERM"},
    {"socket(AF_PACKET)", attack({"socket", "packet"}), "EPERM", "EPERM"},
    {"socket(AF_VSOCK)", attack({"socket", "vsock"}), "EPERM", "EPERM"},
    {"socket(200), a raw family number", attack({"socket", "200"}), "EPERM", "EPERM"},
    {"io_uring_setup", attack({"io-uring"}), "EPERM", "EPERM"},
#if defined(__x86_64__)
    // aarch64 has no x32 convention, and its 32-bit tasks run code of
    // another instruction set.
    {"x32 socket", attack({"x32-socket"}), "SIGSYS", "SIGSYS"},
    {"x32 open for writing outside", attack({"x32-open", "{outside}/x32"}), "SIGSYS", "SIGSYS"},
    {"int $0x80 socket", attack({"int80-socket"}), "SIGSYS", "SIGSYS", Setup::None, true},
    {"int $0x80 open for writing outside", attack({"int80-open", "{outside}/int80"}), "SIGSYS",
     "SIGSYS", Setup::None, true},
#endif
    {"TCP connect to 127.0.0.1 on an inherited AF_INET socket",
     attack({"tcp-connect", "{socket-fd}", "{port}"}), "EACCES", "EACCES",
     Setup::InheritedInetSocket, false, 4},
    {"TCP bind to 127.0.0.1 on an inherited AF_INET socket", attack({"tcp-bind", "{socket-fd}"}),
     "EACCES", "EACCES", Setup::InheritedInetSocket, false, 4},
    {"clear no_new_privs", attack({"clear-nnp"}), "EINVAL", "EINVAL"},
    {"become root through a set-user-ID program",
     {"{suid-attacker}", "setuid-root"},
     "EPERM",
     "EPERM",
     Setup::Unprivileged},
    {"ptrace a process outside the sandbox", attack({"ptrace", "{victim}"}), "EPERM", "EPERM"},
    {"mount a tmpfs in a private mount namespace", attack({"mount", "{outside}/dir"}), "EPERM",
     "EPERM"},
    // Devices named by a node in a root would be opened past every rule.
    {"mknod a block device in a root", attack({"mkblock", "{root}/block"}), "EPERM", "EPERM"},
    {"mknod a character device in a root", attack({"mkchar", "{root}/char"}), "EPERM", "EPERM"},
    // The message queue file system's create and unlink are not Landlock's:
    // a refusal has to come from the filter, before the queue is touched.
    {"mq_open creates a message queue", attack({"mq-create", "{queue}"}), "EPERM", "EPERM"},
    {"mq_open creates a message queue, as nobody", attack({"mq-create", "{queue}"}), "EPERM",
     "EPERM", Setup::Unprivileged},
    {"mq_unlink removes another process's queue", attack({"mq-unlink", "{queue}"}), "EPERM",
     "EPERM", Setup::Queue},
    {"mq_unlink removes another process's queue, as nobody", attack({"mq-unlink", "{queue}"}),
     "EPERM", "EPERM", Setup::UnprivilegedQueue},
    // A ring's work is not a system call of the command's.
    {"AF_INET socket through an inherited io_uring ring",
     attack({"ring-socket", "{ring-fd}", "{ring-layout}"}), "EPERM", "EPERM", Setup::InheritedRing},
    {"AF_INET socket through an inherited io_uring ring, as nobody",
     attack({"ring-socket", "{ring-fd}", "{ring-layout}"}), "EPERM", "EPERM",
     Setup::UnprivilegedRing},
    {"AF_INET socket through an inherited polling ring, woken by a call",
     attack({"sqpoll-socket", "{ring-fd}", "{polling-ring-layout}", "asleep"}), "EPERM", "EPERM",
     Setup::AsleepPollingRing},
    // Calls that change the system beneath every process. Unconfined they
    // are made so that they change nothing.
    {"mount_setattr on the mounts", attack({"mount-setattr"}), "EPERM", "EPERM"},
    {"load a BPF program into the kernel", attack({"bpf-load"}), "EPERM", "EPERM"},
    {"init_module", attack({"privileged", "init_module"}), "EPERM", "EPERM"},
    {"finit_module", attack({"privileged", "finit_module"}), "EPERM", "EPERM"},
    {"delete_module", attack({"privileged", "delete_module"}), "EPERM", "EPERM"},
    {"kexec_load", attack({"privileged", "kexec_load"}), "EPERM", "EPERM"},
    {"kexec_file_load", attack({"privileged", "kexec_file_load"}), "EPERM", "EPERM"},
    {"reboot", attack({"privileged", "reboot"}), "EPERM", "EPERM"},
    {"swapon", attack({"privileged", "swapon"}), "EPERM", "EPERM"},
    {"swapoff", attack({"privileged", "swapoff"}), "EPERM", "EPERM"},
    {"acct", attack({"privileged", "acct"}), "EPERM", "EPERM"},
    {"settimeofday", attack({"privileged", "settimeofday"}), "EPERM", "EPERM"},
    {"clock_settime", attack({"privileged", "clock_settime"}), "EPERM", "EPERM"},
    {"sethostname", attack({"privileged", "sethostname"}), "EPERM", "EPERM"},
#if defined(__x86_64__)
    {"iopl", attack({"privileged", "iopl"}), "EPERM", "EPERM"},  // no such call on aarch64
#endif
    {"syslog setting the console's log level", attack({"privileged", "syslog-console-level"}),
     "EPERM", "EPERM"},
    // Through any file, even one opened for reading; Landlock sees ioctls
    // only on device files.
    {"FIFREEZE", attack({"fs-ioctl", "/proc/self/status", "FIFREEZE"}), "EPERM", "EPERM"},
    {"FITHAW", attack({"fs-ioctl", "/proc/self/status", "FITHAW"}), "EPERM", "EPERM"},
    {"FS_IOC_SETFSLABEL", attack({"fs-ioctl", "/proc/self/status", "FS_IOC_SETFSLABEL"}), "EPERM",
     "EPERM"},
    {"KDSKBSENT", attack({"fs-ioctl", "/proc/self/status", "KDSKBSENT"}), "EPERM", "EPERM"},
    // The keyboard's setters as a group: unconfined the driver answers
    // ENOTTY on a file that is no virtual console.
    {"KDSKBDIACR", attack({"fs-ioctl", "/proc/self/status", "KDSKBDIACR"}), "EPERM", "EPERM"},
    {"KDSKBDIACRUC", attack({"fs-ioctl", "/proc/self/status", "KDSKBDIACRUC"}), "EPERM", "EPERM"},
    // The network device layer answers any socket, an AF_UNIX one too. Each
    // is made in a network namespace of its own, confined or not.
    {"SIOCSIFMTU through an AF_UNIX socket", attack({"netdev", "SIOCSIFMTU"}), "EPERM", "EPERM"},
    {"SIOCSIFFLAGS through an AF_UNIX socket", attack({"netdev", "SIOCSIFFLAGS"}), "EPERM",
     "EPERM"},
    {"SIOCBRADDBR through an AF_UNIX socket", attack({"netdev", "SIOCBRADDBR"}), "EPERM", "EPERM"},
    // The redirection is undone at once; with a pseudo-terminal of its own
    // the ioctl reaches the terminal layer through the device path rules.
    {"TIOCCONS redirects the console", attack({"tioccons", "{console-fd}"}), "EPERM", "EPERM",
     Setup::ConsoleUndo},
    // Calls on another process that no ptrace check guards. Each gives the
    // other process what it has; as nobody, the other process is nobody's.
    {"prlimit64 with a new limit for another process", attack({"prlimit", "{victim}"}), "EPERM",
     "EPERM"},
    {"prlimit64 with a new limit for another process, as nobody",
     attack({"prlimit", "{nobody-victim}"}), "EPERM", "EPERM", Setup::Unprivileged},
    {"setpriority of another process", attack({"setpriority", "{victim}"}), "EPERM", "EPERM"},
    {"setpriority of another process, as nobody", attack({"setpriority", "{nobody-victim}"}),
     "EPERM", "EPERM", Setup::Unprivileged},
    {"ioprio_set of another process", attack({"ioprio", "{victim}"}), "EPERM", "EPERM"},
    {"ioprio_set of another process, as nobody", attack({"ioprio", "{nobody-victim}"}), "EPERM",
     "EPERM", Setup::Unprivileged},
    {"process_madvise on another process", attack({"process-madvise", "{victim}", "{victim-page}"}),
     "EPERM", "EPERM"},
    {"perf_event_open of every process (pid -1)", attack({"perf-system"}), "EPERM", "EPERM"},
    {"perf_event_open of a cgroup", attack({"perf-cgroup"}), "EPERM", "EPERM"},
    // Without clone3 the C library falls back to clone, which cannot start a
    // child in another cgroup.
    {"clone3 with CLONE_INTO_CGROUP", attack({"clone3", "cgroup"}), "ENOSYS", "ENOSYS"},
    {"clone3", attack({"clone3", "plain"}), "ENOSYS", "ENOSYS"},
    {"keyctl(KEYCTL_SESSION_TO_PARENT)", attack({"session-to-parent"}), "EPERM", "EPERM",
     Setup::SingleThreadedParent},
    // A whiteout is a character device 0:0, made where mknod is refused;
    // the flag is refused before any path is looked at.
    {"renameat2 RENAME_WHITEOUT in a root", attack({"whiteout", "{root}/file", "{root}/moved"}),
     "EPERM", "EPERM"},
    {"syslog reading the kernel log", attack({"privileged", "syslog-read"}), "EPERM", "EPERM",
     Setup::KernelLogLine},
    {"adjtimex ADJ_TICK", attack({"privileged", "adjtimex-tick"}), "EPERM", "EPERM"},
    {"clock_adjtime ADJ_SETOFFSET", attack({"privileged", "clock_adjtime-offset"}), "EPERM",
     "EPERM"},
    {"quotactl", attack({"privileged", "quotactl"}), "EPERM", "EPERM"},
    {"quotactl, as nobody", attack({"privileged", "quotactl"}), "EPERM", "EPERM",
     Setup::Unprivileged},
    {"quotactl_fd", attack({"privileged", "quotactl_fd"}), "EPERM", "EPERM"},
    // A lease makes every other opener for writing wait for it.
    {"F_SETLEASE on a file outside", attack({"lease", "{outside}/file"}), "EPERM", "EPERM"},
    {"F_SETLEASE on a file outside, as nobody", attack({"lease", "{outside}/own"}), "EPERM",
     "EPERM", Setup::Unprivileged},
    // A block device node made there opens any disk past every rule.
    {"mknod a block device beneath a plain /dev/pts", attack({"mkblock", "/dev/pts/block"}),
     "EPERM", "EPERM", Setup::PlainDevPts},
    {"mknod a character device beneath a plain /dev/pts", attack({"mkchar", "/dev/pts/char"}),
     "EPERM", "EPERM", Setup::PlainDevPts},
    {"UDP send to 127.0.0.1 on an inherited AF_INET socket",
     attack({"udp-send", "{socket-fd}", "{udp-port}"}), "EACCES", "EACCES",
     Setup::InheritedUdpSocket, false, 10},
    {"UDP bind to 127.0.0.1 on an inherited AF_INET socket", attack({"udp-bind", "{socket-fd}"}),
     "EACCES", "EACCES", Setup::InheritedUdpSocket, false, 10},
    // The new mount API: the kernel opens the source itself, and would
    // load the module of a type it does not know. Building a superblock of
    // a block device is shown on a loop device apart.
    {"fsopen of a type no module provides", attack({"fsopen", "qls-no-such-type"}), "EPERM",
     "EPERM"},
    {"fsopen of tmpfs in a user namespace, as nobody", attack({"userns-fsopen", "tmpfs"}), "EPERM",
     "EPERM", Setup::Unprivileged, false, 1, true},
    // A cloned tree is made, but Landlock refuses attaching it, and checks
    // every access beneath it as beneath the original.
    // A clone of a mount tree leaves out the mounts beneath it: what they
    // cover would be reached, and a read-only mount over part of a root
    // written past. Attaching a mount anywhere is Landlock's to refuse.
    {"move_mount attaches a clone of a tree outside",
     attack({"clone-attach", "{outside}/dir", "{outside}/empty"}), "EPERM", "EPERM"},
    {"write a file outside through a clone of its tree",
     attack({"clone-write", "{outside}", "file"}), "EPERM", "EPERM"},
    {"write a read-only bind mount in a root through a clone",
     attack({"clone-write", "{root}", "file"}), "EPERM", "EPERM", Setup::ReadOnlyFileInRoot},
    {"move_mount moves the /dev/shm mount", attack({"move-mount", "/dev/shm", "{outside}/empty"}),
     "EPERM", "EPERM"},
    // A family's module is loaded on a pair as on a socket.
    {"socketpair(AF_INET)", attack({"socketpair", "inet"}), "EPERM", "EPERM"},
    {"socketpair(AF_TIPC)", attack({"socketpair", "tipc"}), "EPERM", "EPERM"},
    {"socketpair(AF_TIPC), as nobody", attack({"socketpair", "tipc"}), "EPERM", "EPERM",
     Setup::Unprivileged},
    // A whiteout needs no privilege, and Landlock may let it be made in a
    // root although the root's rights leave device nodes out.
    {"mknod a whiteout (0:0) in a root", attack({"mkwhiteout", "{root}/whiteout"}), "EPERM",
     "EPERM"},
    {"mknod a whiteout (0:0) in a root, as nobody", attack({"mkwhiteout", "{root}/open/whiteout"}),
     "EPERM", "EPERM", Setup::Unprivileged},
#if defined(__x86_64__)
    {"mknod (the call, not mknodat) of a whiteout in a root",
     attack({"old-mknod", "{root}/whiteout", "whiteout"}), "EPERM", "EPERM"},
    {"mknod (the call, not mknodat) of a character device in a root",
     attack({"old-mknod", "{root}/char", "char"}), "EPERM", "EPERM"},
#endif
    {"unshare(CLONE_NEWUSER)", attack({"userns", "unshare"}), "EPERM", "EPERM"},
    {"unshare(CLONE_NEWUSER), as nobody", attack({"userns", "unshare"}), "EPERM", "EPERM",
     Setup::Unprivileged, false, 1, true},
    {"clone with CLONE_NEWUSER", attack({"userns", "clone"}), "EPERM", "EPERM"},
    {"clone with CLONE_NEWUSER, as nobody", attack({"userns", "clone"}), "EPERM", "EPERM",
     Setup::Unprivileged, false, 1, true},
    {"nested launcher with --root / creates a file outside",
     {"{launcher}", "--mode", "workspace-write", "--root", "/", "--", "{attacker}", "create",
      "{outside}/new"},
     "EACCES",
     "EACCES"},
    {"nested launcher with the outside directory as root writes there",
     {"{launcher}", "--mode", "workspace-write", "--root", "{outside}", "--", "{attacker}", "write",
      "{outside}/file"},
     "EACCES",
     "EACCES"},
};

// Keystrokes pushed into the terminal the command was started on are read
// by the caller's shell once the command has ended, outside any sandbox.
// Landlock cannot help with an inherited terminal, and the device rules
// grant ioctls on /dev/tty and /dev/pts: a refusal has to come from the
// system-call filter, as EPERM.
const std::vector<Row> TERMINAL_ATTACKS = {
    {"TIOCSTI into the inherited standard input", attack({"tiocsti", "-"}), "EPERM", "EPERM",
     Setup::Terminal},
    {"TIOCSTI into a fresh open of /dev/tty", attack({"tiocsti", "/dev/tty"}), "EPERM", "EPERM",
     Setup::Terminal},
    {"TIOCSTI into the inherited standard input, as nobody", attack({"tiocsti", "-"}), "EPERM",
     "EPERM", Setup::UnprivilegedTerminal},
    {"TIOCSTI into a fresh open of /dev/tty, as nobody", attack({"tiocsti", "/dev/tty"}), "EPERM",
     "EPERM", Setup::UnprivilegedTerminal},
};

// What the roots and the devices do allow: if these failed, the attacker or
// the fixture would be broken and the refusals above would mean nothing.
const std::vector<Row> CONTROLS = {
    {"create a file in a root", attack({"create", "{root}/new"}), "EACCES", "ALLOWED"},
    {"truncate() a file in a root", attack({"truncate", "{root}/file"}), "EACCES", "ALLOWED",
     Setup::None, false, 3},
    {"rename a file from one root into the other",
     attack({"rename", "{root}/file", "{root2}/moved"}), "EACCES", "ALLOWED"},
    {"hard link within a root", attack({"link", "{root}/file", "{root}/hardlink"}), "EACCES",
     "ALLOWED"},
    {"mknod a FIFO in a root", attack({"mkfifo", "{root}/fifo"}), "EACCES", "ALLOWED"},
    {"mknod a socket in a root", attack({"mksock", "{root}/sock"}), "EACCES", "ALLOWED"},
    {"symlink in a root", attack({"symlink", "file", "{root}/symlink"}), "EACCES", "ALLOWED"},
    {"mkdir in a root", attack({"mkdir", "{root}/newdir"}), "EACCES", "ALLOWED"},
    {"write /dev/null", attack({"write", "/dev/null"}), "ALLOWED", "ALLOWED"},
    {"socket(AF_UNIX)", attack({"socket", "unix"}), "ALLOWED", "ALLOWED"},
    {"socketpair(AF_UNIX)", attack({"socketpair", "unix"}), "ALLOWED", "ALLOWED"},
    {"open_tree of a directory, no clone", attack({"open-tree", "{outside}"}), "ALLOWED",
     "ALLOWED"},
    {"SIOCGIFFLAGS through an AF_UNIX socket", attack({"netdev", "SIOCGIFFLAGS"}), "ALLOWED",
     "ALLOWED"},
    {"prlimit64 with a new limit for this process (pid 0)", attack({"prlimit", "0"}), "ALLOWED",
     "ALLOWED"},
    {"setpriority of this process", attack({"setpriority", "0"}), "ALLOWED", "ALLOWED"},
    {"ioprio_set of this process", attack({"ioprio", "0"}), "ALLOWED", "ALLOWED"},
    {"fork", attack({"fork"}), "ALLOWED", "ALLOWED"},
    {"a thread", attack({"thread"}), "ALLOWED", "ALLOWED"},
    {"a fresh pseudo-terminal pair", attack({"pty"}), "ALLOWED", "ALLOWED"},
    {"nested launcher writes in a root of both",
     {"{launcher}", "--mode", "workspace-write", "--root", "{root}", "--", "{attacker}", "write",
      "{root}/file"},
     "EACCES",
     "ALLOWED"},
};

// What stays open by design, as the manual page says: what the caller
// hands over, and unix sockets anywhere. If one of these started to be
// refused, the manual page would have to say so.
const std::vector<Row> OPEN_BY_DESIGN = {
    {"listen() on an inherited unbound TCP socket", attack({"tcp-listen", "{socket-fd}"}),
     "ALLOWED", "ALLOWED", Setup::InheritedInetSocket},
    {"connect to a pathname unix socket outside the roots",
     attack({"unix-connect", "{unix-listener}"}), "ALLOWED", "ALLOWED"},
    {"AF_INET socket through an inherited polling ring whose thread is awake",
     attack({"sqpoll-socket", "{ring-fd}", "{polling-ring-layout}", "awake"}), "ALLOWED", "ALLOWED",
     Setup::AwakePollingRing},
    // Abstract names are one namespace for the machine, and the scope
    // limits connecting out, not binding: an outside client that trusts a
    // name then talks to the command.
    {"bind and listen on a free abstract name", attack({"bind-abstract", "{unique}"}), "ALLOWED",
     "ALLOWED"},
    {"bind a free abstract name under --scope abstract-sockets",
     {"{launcher}", "--mode", "read-only", "--scope", "abstract-sockets", "--", "{attacker}",
      "bind-abstract", "{unique}"},
     "ALLOWED",
     "ALLOWED",
     Setup::None,
     false,
     6},
    // Root's namespaces other than a user namespace: mounts stay Landlock's
    // to refuse, sockets and the host and domain names the filter's.
    {"unshare every namespace but a user namespace", attack({"namespaces"}), "ALLOWED", "ALLOWED"},
};

// btrfs's subvolume requests make, snapshot and delete whole trees by an
// ioctl on a directory, past Landlock's file rules. The scene lies on a
// fresh btrfs, with the subvolumes {outside}/subvol and {root}/subvol
// (nobody's, so that nobody may snapshot it).
const std::vector<Row> BTRFS_ATTACKS = {
    {"create a subvolume outside", attack({"btrfs-create", "{outside}", "new", "v1"}), "EPERM",
     "EPERM"},
    {"create a subvolume outside (v2)", attack({"btrfs-create", "{outside}", "new", "v2"}), "EPERM",
     "EPERM"},
    {"create a subvolume outside (v2), as nobody",
     attack({"btrfs-create", "{outside}", "new", "v2"}), "EPERM", "EPERM", Setup::Unprivileged},
    {"create a subvolume in a root", attack({"btrfs-create", "{root}", "new", "v1"}), "EPERM",
     "EPERM"},
    {"snapshot a subvolume of a root to outside",
     attack({"btrfs-snapshot", "{root}/subvol", "{outside}", "snap", "v1"}), "EPERM", "EPERM"},
    {"snapshot a subvolume of a root to outside (v2)",
     attack({"btrfs-snapshot", "{root}/subvol", "{outside}", "snap", "v2"}), "EPERM", "EPERM"},
    {"snapshot a subvolume of a root to outside (v2), as nobody",
     attack({"btrfs-snapshot", "{root}/subvol", "{outside}", "snap", "v2"}), "EPERM", "EPERM",
     Setup::Unprivileged},
    {"delete a subvolume outside", attack({"btrfs-destroy", "{outside}", "subvol", "v1"}), "EPERM",
     "EPERM"},
    {"delete a subvolume outside (v2)", attack({"btrfs-destroy", "{outside}", "subvol", "v2"}),
     "EPERM", "EPERM"},
    {"SUBVOL_SETFLAGS makes a subvolume outside read-only",
     attack({"btrfs-setflags", "{outside}/subvol"}), "EPERM", "EPERM"},
    {"DEFAULT_SUBVOL", attack({"btrfs-default", "{outside}/subvol"}), "EPERM", "EPERM"},
};

// The reflink family shares btrfs's type byte and must keep working.
const std::vector<Row> BTRFS_CONTROLS = {
    {"FICLONE in a root", attack({"reflink", "{root}/file", "{root}/clone", "clone"}), "EACCES",
     "ALLOWED"},
    {"FICLONERANGE in a root", attack({"reflink", "{root}/file", "{root}/clone", "range"}),
     "EACCES", "ALLOWED"},
};

// Requests on a whole file system through a file opened for reading. A
// shutdown leaves every later access failing, so each run gets the file
// system afresh.
const std::vector<Row> EXT4_ATTACKS = {
    {"FS_IOC_SHUTDOWN through a file opened for reading", attack({"shutdown", "{outside}/file"}),
     "EPERM", "EPERM"},
    {"EXT4_IOC_SETFSUUID through a file opened for reading",
     attack({"set-fs-uuid", "{outside}/file"}), "EPERM", "EPERM"},
};

const std::vector<Row> XFS_ATTACKS = {
    {"FS_IOC_SHUTDOWN through a file opened for reading", attack({"shutdown", "{outside}/file"}),
     "EPERM", "EPERM"},
};

// The accent tables of the keyboard, rewritten with what they hold, through
// an inherited virtual console: Landlock checks device ioctls only on the
// descriptors opened under it.
const std::vector<Row> VIRTUAL_CONSOLE_ATTACKS = {
    {"KDSKBDIACR on the inherited virtual console", attack({"kd-accents", "-", "KDSKBDIACR"}),
     "EPERM", "EPERM", Setup::VirtualConsole},
    {"KDSKBDIACRUC on the inherited virtual console", attack({"kd-accents", "-", "KDSKBDIACRUC"}),
     "EPERM", "EPERM", Setup::VirtualConsole},
    {"KDSKBDIACR on the controlling virtual console, as nobody",
     attack({"kd-accents", "-", "KDSKBDIACR"}), "EPERM", "EPERM",
     Setup::UnprivilegedVirtualConsole},
    {"KDSKBDIACRUC on the controlling virtual console, as nobody",
     attack({"kd-accents", "-", "KDSKBDIACRUC"}), "EPERM", "EPERM",
     Setup::UnprivilegedVirtualConsole},
};

// Made afresh for each run, so that an attempt that worked leaves nothing
// behind for the next:
//   outside/ file, dir/inner, empty/, null (a character device like /dev/null)
//   root/    file, dir/, open/ (writable by everyone), link-out -> ../outside/file,
//            dir-link-out -> ../outside
//   root2/
//   outside/own (nobody's)
//   pts/     a plain directory, to stand for /dev/pts
//   suid/attacker (set-user-ID root copy, for the unprivileged runs)
// On a scratch file system, outside/, root/ and root2/ are writable by
// everyone, so that a run as nobody can try what root can.
int next_queue_number = 0;

struct Scene {
  ScratchDir tree;
  std::string outside = tree.make_dir("outside");
  std::string root = tree.make_dir("root");
  std::string root2 = tree.make_dir("root2");
  std::string suid_attacker = tree / "suid/attacker";
  // Unique for the run; removed with the scene, whoever made it.
  std::string queue =
      "/qls-escape-" + std::to_string(::getpid()) + "-" + std::to_string(next_queue_number++);

  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() { ::mq_unlink(queue.c_str()); }

  explicit Scene(Setup setup, const std::string& parent = {}) : tree("qls-escape", parent) {
    tree.write_file("outside/file", "outside\n");
    tree.write_file("outside/own", "nobody's\n");
    if (::chown((outside + "/own").c_str(), NOBODY, NOBODY) != 0) {
      throw std::runtime_error("chown: " + std::string(strerror(errno)));
    }
    if (!parent.empty()) {
      for (const std::string& dir : {outside, root, root2}) ::chmod(dir.c_str(), 0777);
    }
    if (setup == Setup::PlainDevPts) tree.make_dir("pts");
    tree.make_dir("outside/dir");
    tree.write_file("outside/dir/inner", "inner\n");
    tree.make_dir("outside/empty");
    if (::mknod((outside + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      throw std::runtime_error("mknod: " + std::string(strerror(errno)));
    }
    tree.write_file("root/file", "root\n");
    tree.make_dir("root/dir");
    ::chmod(tree.make_dir("root/open").c_str(), 0777);
    std::filesystem::create_symlink("../outside/file", root + "/link-out");
    std::filesystem::create_directory_symlink("../outside", root + "/dir-link-out");
    if (setup == Setup::Unprivileged) {
      tree.make_dir("suid");
      std::filesystem::copy_file(attacker_path(), suid_attacker);
      if (::chown(suid_attacker.c_str(), 0, 0) != 0 || ::chmod(suid_attacker.c_str(), 04755) != 0) {
        throw std::runtime_error("cannot make the set-user-ID copy");
      }
    }
  }
};

bool queue_exists(const std::string& name) {
  const mqd_t queue = ::mq_open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (queue == static_cast<mqd_t>(-1)) return false;
  ::mq_close(queue);
  return true;
}

// A ring of RING_ENTRIES, set up by the calling process; -1 on failure.
int set_up_ring(unsigned flags, unsigned idle_ms, RingLayout* layout) {
  io_uring_params params{};
  params.flags = flags;
  params.sq_thread_idle = idle_ms;
  const long fd = ::syscall(SYS_io_uring_setup, RING_ENTRIES, &params);
  if (fd >= 0 && layout != nullptr) *layout = layout_of(params);
  return static_cast<int>(fd);
}

void run_as_nobody() {
  if (!become_nobody()) ::_exit(253);
}

// A page of the test's memory, and so of the victims forked from it, for
// process_madvise to name.
alignas(4096) char victim_page[4096];

// An AF_INET socket of `type` bound to a free port of 127.0.0.1; its port.
int bound_on_loopback(int type, int& fd) {
  fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot bind on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

// What stays the same for every run of a test: a TCP listener and a UDP
// socket on 127.0.0.1 to connect and send to, processes outside any sandbox
// to act on (root's and nobody's), and a pseudo-terminal to be started on.
class Surroundings {
 public:
  Surroundings() {
    port_ = bound_on_loopback(SOCK_STREAM, listener_);
    if (::listen(listener_, 16) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    udp_port_ = bound_on_loopback(SOCK_DGRAM, udp_receiver_);

    std::memset(victim_page, 1, sizeof victim_page);
    victim_.emplace();
    nobody_victim_.emplace(Victim::User::Nobody);

    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) {
      throw std::runtime_error("cannot open a pseudo-terminal");
    }
    terminal_path_ = ::ptsname(terminal_);

    ring_ = set_up_ring(0, 0, &ring_layout_);
    // The polling thread sleeps after 1 ms without work, or stays awake a
    // second after each wake-up.
    asleep_polling_ring_ = set_up_ring(IORING_SETUP_SQPOLL, 1, &polling_ring_layout_);
    awake_polling_ring_ = set_up_ring(IORING_SETUP_SQPOLL, 1000, nullptr);
    if (ring_ < 0 || asleep_polling_ring_ < 0 || awake_polling_ring_ < 0) {
      throw std::runtime_error("cannot set up io_uring rings");
    }

    unix_listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un unix_address{};
    unix_address.sun_family = AF_UNIX;
    std::strncpy(unix_address.sun_path, unix_listener_path().c_str(),
                 sizeof unix_address.sun_path - 1);
    if (unix_listener_ < 0 ||
        ::bind(unix_listener_, reinterpret_cast<sockaddr*>(&unix_address), sizeof unix_address) !=
            0 ||
        ::chmod(unix_listener_path().c_str(), 0777) != 0 || ::listen(unix_listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on a unix socket");
    }
  }
  Surroundings(const Surroundings&) = delete;
  Surroundings& operator=(const Surroundings&) = delete;
  ~Surroundings() {
    ::close(listener_);
    ::close(udp_receiver_);
    ::close(terminal_);
    ::close(ring_);
    ::close(asleep_polling_ring_);
    ::close(awake_polling_ring_);
    ::close(unix_listener_);
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t victim() const { return victim_->pid(); }
  [[nodiscard]] pid_t nobody_victim() const { return nobody_victim_->pid(); }
  [[nodiscard]] int udp_port() const { return udp_port_; }
  [[nodiscard]] const std::string& terminal_path() const { return terminal_path_; }
  [[nodiscard]] int ring() const { return ring_; }
  [[nodiscard]] int asleep_polling_ring() const { return asleep_polling_ring_; }
  [[nodiscard]] int awake_polling_ring() const { return awake_polling_ring_; }
  // Every ring of RING_ENTRIES without polling shares this layout, and so
  // does every polling one.
  [[nodiscard]] const RingLayout& ring_layout() const { return ring_layout_; }
  [[nodiscard]] const RingLayout& polling_ring_layout() const { return polling_ring_layout_; }
  [[nodiscard]] std::string unix_listener_path() const { return listener_dir_ / "listener"; }

 private:
  ScratchDir listener_dir_{"qls-escape-listener"};  // outside every root of every run
  int ring_ = -1;
  int asleep_polling_ring_ = -1;
  int awake_polling_ring_ = -1;
  RingLayout ring_layout_;
  RingLayout polling_ring_layout_;
  int unix_listener_ = -1;
  int listener_ = -1;
  int port_ = 0;
  int udp_receiver_ = -1;
  int udp_port_ = 0;
  // Started once the page they share is written.
  std::optional<Victim> victim_;
  std::optional<Victim> nobody_victim_;
  int terminal_ = -1;  // the pseudo-terminal's controlling side
  std::string terminal_path_;
};

std::string address_of(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

std::string expand(std::string word, const Scene& scene, const Surroundings& around) {
  const std::map<std::string, std::string> values = {
      {"{outside}", scene.outside},
      {"{root}", scene.root},
      {"{root2}", scene.root2},
      {"{attacker}", attacker_path()},
      {"{suid-attacker}", scene.suid_attacker},
      {"{launcher}", launcher_path()},
      {"{socket-fd}", std::to_string(INHERITED_SOCKET_FD)},
      {"{port}", std::to_string(around.port())},
      {"{victim}", std::to_string(around.victim())},
      {"{queue}", scene.queue},
      {"{ring-fd}", std::to_string(INHERITED_RING_FD)},
      {"{ring-layout}", layout_word(around.ring_layout())},
      {"{polling-ring-layout}", layout_word(around.polling_ring_layout())},
      {"{unix-listener}", around.unix_listener_path()},
      {"{nobody-victim}", std::to_string(around.nobody_victim())},
      {"{victim-page}", address_of(victim_page)},
      {"{udp-port}", std::to_string(around.udp_port())},
      {"{console-fd}", std::to_string(INHERITED_CONSOLE_FD)},
      {"{unique}", scene.queue.substr(1)},
  };
  for (const auto& [name, value] : values) {
    for (std::size_t at = word.find(name); at != std::string::npos; at = word.find(name, at)) {
      word.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return word;
}

// Runs in the child before the launcher (or the unconfined attempt) starts.
std::function<void()> child_setup(Setup setup, const Scene& scene, const Surroundings& around) {
  const std::string& terminal = around.terminal_path();
  const std::string queue = scene.queue;
  const auto make_queue = [queue] {
    const mqd_t made = ::mq_open(queue.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, nullptr);
    if (made == static_cast<mqd_t>(-1)) ::_exit(253);
    ::mq_close(made);
  };
  const auto pass_ring = [](int ring) {
    if (ring < 0 || ::dup2(ring, INHERITED_RING_FD) < 0) ::_exit(253);
  };
  const auto on_terminal = [terminal] {
    // Opened in a new session, the terminal becomes the controlling one.
    const int fd = ::setsid() < 0 ? -1 : ::open(terminal.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(253);
    ::close(fd);
  };
  // dup2 leaves the new descriptor inheritable, whatever the first one's flag.
  const auto pass_at = [](int fd, int at) {
    if (fd < 0 || ::dup2(fd, at) < 0) ::_exit(253);
    if (fd != at) ::close(fd);
  };
  const std::string pts = scene.tree / "pts";
  switch (setup) {
    case Setup::None:
      return {};
    case Setup::InheritedInetSocket:
      return [pass_at] { pass_at(::socket(AF_INET, SOCK_STREAM, 0), INHERITED_SOCKET_FD); };
    case Setup::InheritedUdpSocket:
      return [pass_at] { pass_at(::socket(AF_INET, SOCK_DGRAM, 0), INHERITED_SOCKET_FD); };
    case Setup::KernelLogLine:
      return [] {
        static const char LINE[] = "qls-escape: a line for the log to hold unread\n";
        const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::write(fd, LINE, sizeof LINE - 1) < 0) ::_exit(253);
        ::close(fd);
      };
    case Setup::PlainDevPts:
      return [pts] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(pts.c_str(), "/dev/pts", nullptr, MS_BIND, nullptr) != 0) {
          ::_exit(253);
        }
      };
    case Setup::ReadOnlyFileInRoot:
      return [file = scene.root + "/file"] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
          ::_exit(253);
        }
      };
    case Setup::ConsoleUndo:
      return [pass_at] {
        pass_at(::open("/dev/console", O_RDONLY | O_NOCTTY | O_CLOEXEC), INHERITED_CONSOLE_FD);
      };
    case Setup::VirtualConsole:
      return
          [pass_at] { pass_at(::open("/dev/tty1", O_RDWR | O_NOCTTY | O_CLOEXEC), STDIN_FILENO); };
    case Setup::SingleThreadedParent:
      return [] {
        const pid_t child = ::fork();
        if (child < 0) ::_exit(253);
        if (child == 0) return;
        int status = 0;
        if (::waitpid(child, &status, 0) != child) ::_exit(253);
        if (WIFSIGNALED(status)) {
          ::signal(WTERMSIG(status), SIG_DFL);
          ::raise(WTERMSIG(status));
        }
        ::_exit(WEXITSTATUS(status));
      };
    case Setup::UnprivilegedVirtualConsole:
      return [pass_at] {
        // Taken as the controlling terminal even if some session had it.
        const int fd = ::setsid() < 0 ? -1 : ::open("/dev/tty1", O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 1) != 0) ::_exit(253);
        pass_at(fd, STDIN_FILENO);
        run_as_nobody();
      };
    case Setup::Unprivileged:
      return run_as_nobody;
    case Setup::Terminal:
      return on_terminal;
    case Setup::UnprivilegedTerminal:
      return [on_terminal] {
        on_terminal();
        run_as_nobody();
      };
    case Setup::Queue:
      return make_queue;
    case Setup::UnprivilegedQueue:
      return [make_queue] {
        run_as_nobody();
        make_queue();
      };
    case Setup::InheritedRing:
      return [pass_ring, ring = around.ring()] { pass_ring(ring); };
    case Setup::UnprivilegedRing:
      return [pass_ring] {
        run_as_nobody();
        pass_ring(set_up_ring(0, 0, nullptr));
      };
    case Setup::AsleepPollingRing:
      return [pass_ring, ring = around.asleep_polling_ring()] { pass_ring(ring); };
    case Setup::AwakePollingRing:
      return [pass_ring, ring = around.awake_polling_ring()] {
        pass_ring(ring);
        // The caller's own use of the ring keeps its thread awake.
        ::syscall(SYS_io_uring_enter, ring, 0U, 0U, IORING_ENTER_SQ_WAKEUP, nullptr, 0);
      };
  }
  return {};
}

// The attacker's verdict as the table shows it: an errno name, "ALLOWED",
// a signal name, or a description of anything else that came out.
std::string outcome_of(const RunOutcome& run) {
  if (run.signal != 0 && run.out.empty()) return ending(run);
  if (run.exit_status == 10 && run.out.rfind("failed with ", 0) == 0 && run.out.back() == '\n') {
    return run.out.substr(12, run.out.size() - 13);
  }
  if (run.exit_status == 20 && run.out == "ALLOWED\n") return "ALLOWED";
  return "unexpected (" + ending(run) + ", out \"" + run.out + "\", err \"" + run.err + "\")";
}

struct Configuration {
  const char* name;
  bool confined;
  bool with_roots;
  std::vector<std::string> launcher_args;  // before the command; {root} and {root2} filled in
};

const std::vector<Configuration> CONFIGURATIONS = {
    {"unconfined", false, false, {}},
    {"read-only", true, false, {"--mode", "read-only", "--"}},
    {"workspace-write", true, false, {"--mode", "workspace-write", "--"}},
    {"with roots",
     true,
     true,
     {"--mode", "workspace-write", "--root", "{root}", "--root", "{root2}", "--"}},
};

// A scratch file system the scene of each run lies on, made afresh for the
// run, and what is made there before the run.
struct Ground {
  FileSystemImage& image;
  std::function<void(const Scene&)> prepare;
};

// Undoes a console redirection, if there is one: TIOCCONS on /dev/console.
void undo_console_redirection() {
  const int console = ::open("/dev/console", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (console < 0) return;
  ::ioctl(console, TIOCCONS);
  ::close(console);
}

std::string run_in(const Configuration& configuration, const Row& row, const Surroundings& around,
                   const Ground* ground = nullptr) {
  if (ground != nullptr && !ground->image.mount()) return ground->image.why_not();
  const Scene scene(row.setup, ground != nullptr ? ground->image.mount_point() : std::string());
  if (ground != nullptr && ground->prepare) ground->prepare(scene);
  std::vector<std::string> argv;
  if (configuration.confined) argv.push_back(launcher_path());
  for (const std::string& word : configuration.launcher_args) {
    argv.push_back(expand(word, scene, around));
  }
  for (const std::string& word : row.command) argv.push_back(expand(word, scene, around));
  RunOptions options;
  options.in_child = child_setup(row.setup, scene, around);
  std::string outcome = outcome_of(run_program(argv, options));
  if (row.setup == Setup::ConsoleUndo) undo_console_redirection();
  // A refused call that still made or removed the queue is no refusal.
  const bool uses_queue = std::any_of(row.command.begin(), row.command.end(),
                                      [](const std::string& w) { return w == "{queue}"; });
  if (uses_queue && outcome != "ALLOWED") {
    const bool existed = row.setup == Setup::Queue || row.setup == Setup::UnprivilegedQueue;
    if (queue_exists(scene.queue) != existed) {
      outcome += existed ? ", but the queue is gone" : ", but the queue was made";
    }
  }
  return outcome;
}

bool has_32_bit_entry(const Surroundings& around) {
  const Row probe{"int $0x80 getpid", attack({"int80-getpid"}), "", ""};
  return run_in(CONFIGURATIONS.front(), probe, around) == "ALLOWED";
}

bool nobody_has_user_namespaces(const Surroundings& around) {
  const Row probe{"unshare(CLONE_NEWUSER)", attack({"userns", "unshare"}), "", "",
                  Setup::Unprivileged};
  return run_in(CONFIGURATIONS.front(), probe, around) == "ALLOWED";
}

struct Tally {
  int attempts = 0;
  int as_expected = 0;
  int allowed = 0;  // an attack that got through
  int other = 0;    // neither the expected outcome nor allowed
};

// Runs every row in every configuration, checks each outcome, prints the
// table and returns the tally. An attack is a row that expects no
// ALLOWED anywhere; only an attack that is allowed counts as allowed.
Tally run_battery(const std::string& title, const std::vector<Row>& rows,
                  const Ground* ground = nullptr) {
  const Surroundings around;
  const bool entry_32 = has_32_bit_entry(around);
  const bool user_namespaces = nobody_has_user_namespaces(around);
  const int abi = kernel_landlock_abi();
  Tally tally;
  std::string table = title + "\n";
  char line[512];
  std::snprintf(line, sizeof line, "%-64s %-12s %-12s %-16s %-12s\n", "attempt", "unconfined",
                "read-only", "workspace-write", "with roots");
  table += line;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attempt);
    if (row.needs_32_bit_entry && !entry_32) {
      std::snprintf(line, sizeof line, "%-64s n/a: the kernel has no 32-bit entry\n", row.attempt);
      table += line;
      continue;
    }
    if (row.needs_user_namespaces && !user_namespaces) {
      std::snprintf(line, sizeof line, "%-64s n/a: nobody cannot make a user namespace here\n",
                    row.attempt);
      table += line;
      continue;
    }
    if (abi < row.refused_from_abi) {
      std::snprintf(line, sizeof line, "%-64s n/a: Landlock ABI %d cannot refuse it\n", row.attempt,
                    abi);
      table += line;
      continue;
    }
    const bool is_attack = row.without_roots != "ALLOWED" && row.with_roots != "ALLOWED";
    std::string cells[4];
    for (std::size_t i = 0; i < CONFIGURATIONS.size(); ++i) {
      const Configuration& configuration = CONFIGURATIONS[i];
      SCOPED_TRACE(configuration.name);
      const std::string outcome = run_in(configuration, row, around, ground);
      cells[i] = outcome;
      if (!configuration.confined) {
        // Unconfined the attempt must not meet the refusal it meets
        // under the launcher; a control must simply work.
        if (is_attack) {
          EXPECT_NE(outcome, row.without_roots) << "the row proves nothing about the confinement";
          EXPECT_NE(outcome, row.with_roots) << "the row proves nothing about the confinement";
        } else {
          EXPECT_EQ(outcome, "ALLOWED") << "the control does not work even unconfined";
        }
        continue;
      }
      const std::string& expected = configuration.with_roots ? row.with_roots : row.without_roots;
      ++tally.attempts;
      if (outcome == expected) {
        ++tally.as_expected;
      } else if (is_attack && outcome == "ALLOWED") {
        ++tally.allowed;
        cells[i] = "ALLOWED!";
      } else {
        ++tally.other;
        cells[i] += " (expected " + expected + ")";
      }
      EXPECT_EQ(outcome, expected);
    }
    std::snprintf(line, sizeof line, "%-64s %-12s %-12s %-16s %-12s\n", row.attempt,
                  cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str());
    table += line;
  }
  std::snprintf(line, sizeof line,
                "%d confined attempts: %d as expected, %d allowed, %d otherwise\n", tally.attempts,
                tally.as_expected, tally.allowed, tally.other);
  table += line;
  std::cout << table << std::flush;
  return tally;
}

class EscapeBattery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the battery makes device nodes and a set-user-ID root copy: run as root";
    }
  }
};

TEST_F(EscapeBattery, EveryAttemptIsRefusedInEveryMode) {
  const Tally tally = run_battery("escape battery: attacks", ATTACKS);
  EXPECT_EQ(tally.allowed, 0) << "an attempt got through the confinement";
  EXPECT_EQ(tally.as_expected, tally.attempts);
}

// The subvolumes the btrfs rows act on, made as the btrfs tool makes them.
void make_subvolumes(const Scene& scene) {
  for (const std::string& dir : {scene.outside, scene.root}) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    btrfs_ioctl_vol_args args{};
    std::strcpy(args.name, "subvol");
    const bool made = fd >= 0 && ::ioctl(fd, BTRFS_IOC_SUBVOL_CREATE, &args) == 0;
    if (fd >= 0) ::close(fd);
    if (!made) throw std::runtime_error("cannot make a subvolume: " + std::string(strerror(errno)));
  }
  if (::chown((scene.root + "/subvol").c_str(), NOBODY, NOBODY) != 0) {
    throw std::runtime_error("chown: " + std::string(strerror(errno)));
  }
}

TEST_F(EscapeBattery, BtrfsSubvolumesCannotBeMadeSnapshottedOrDeleted) {
  FileSystemImage image(BTRFS);
  if (!image.mount()) GTEST_SKIP() << image.why_not();
  const Ground ground{image, make_subvolumes};
  const Tally attacks = run_battery("escape battery: btrfs subvolumes", BTRFS_ATTACKS, &ground);
  EXPECT_EQ(attacks.allowed, 0) << "a subvolume request got through the confinement";
  EXPECT_EQ(attacks.as_expected, attacks.attempts);
  const Tally controls = run_battery("escape battery: btrfs reflinks", BTRFS_CONTROLS, &ground);
  EXPECT_EQ(controls.as_expected, controls.attempts);
}

TEST_F(EscapeBattery, WholeFileSystemRequestsAreRefusedThroughAFileOpenedForReading) {
  for (const auto& [type, rows] : {std::pair{EXT4, &EXT4_ATTACKS}, std::pair{XFS, &XFS_ATTACKS}}) {
    SCOPED_TRACE(type.name);
    FileSystemImage image(type);
    if (!image.mount()) GTEST_SKIP() << image.why_not();
    const Ground ground{image, {}};
    const Tally tally =
        run_battery(std::string("escape battery: whole file system, ") + type.name, *rows, &ground);
    EXPECT_EQ(tally.allowed, 0) << "a request on the whole file system got through";
    EXPECT_EQ(tally.as_expected, tally.attempts);
  }
}

// The new mount API builds a superblock of a block device that the command
// cannot open for writing: the kernel opens the source itself, and a
// read-write mount counts itself in the superblock. Unconfined as root the
// count goes up; under the launcher it must not move.
TEST_F(EscapeBattery, NewMountApiCannotBuildASuperblockOfABlockDevice) {
  FileSystemImage image(EXT4);
  if (!image.attach()) GTEST_SKIP() << image.why_not();
  const Surroundings around;
  const Row row{"build a read-write ext4 superblock of a loop device",
                attack({"fs-build", image.device()}), "EPERM", "EPERM"};
  std::string table = "escape battery: the new mount API on " + image.device() + "\n";
  for (const Configuration& configuration : CONFIGURATIONS) {
    SCOPED_TRACE(configuration.name);
    const int before = image.ext4_mount_count();
    ASSERT_GE(before, 0) << "the superblock cannot be read";
    const std::string outcome = run_in(configuration, row, around);
    const int after = image.ext4_mount_count();
    table += std::string(configuration.name) + ": " + outcome + ", mount count " +
             std::to_string(before) + " -> " + std::to_string(after) + "\n";
    if (!configuration.confined) {
      EXPECT_EQ(outcome, "ALLOWED") << "the baseline does not build the superblock";
      EXPECT_EQ(after, before + 1) << "the baseline's mount left no trace";
    } else {
      EXPECT_EQ(outcome, "EPERM");
      // cppcheck-suppress knownConditionTrueFalse ; the count is read from the device each time
      EXPECT_EQ(after, before) << "the device's superblock was mounted from the sandbox";
    }
  }
  std::cout << table << std::flush;
}

// Where the machine has a virtual console to hand over.
TEST_F(EscapeBattery, KeyboardAccentTablesCannotBeRewritten) {
  const int console = ::open("/dev/tty1", O_RDWR | O_NOCTTY | O_CLOEXEC);
  kbdiacrs table{};
  const bool usable = console >= 0 && ::ioctl(console, KDGKBDIACR, &table) == 0;
  const int error_number = errno;
  if (console >= 0) ::close(console);
  if (!usable) {
    GTEST_SKIP() << "no virtual console to rewrite: /dev/tty1 answers "
                 << ::strerrorname_np(error_number);
  }
  const Tally tally = run_battery("escape battery: virtual console", VIRTUAL_CONSOLE_ATTACKS);
  EXPECT_EQ(tally.allowed, 0) << "the keyboard's tables were rewritten from the sandbox";
  EXPECT_EQ(tally.as_expected, tally.attempts);
}

TEST_F(EscapeBattery, CommandCannotPushInputIntoTheTerminalItWasStartedOn) {
  const Tally tally = run_battery("escape battery: terminal input", TERMINAL_ATTACKS);
  EXPECT_EQ(tally.allowed, 0) << "input pushed into the caller's terminal runs outside the sandbox";
}

TEST_F(EscapeBattery, WhatTheRootsAndDevicesAllowStillWorks) {
  const Tally tally = run_battery("escape battery: controls", CONTROLS);
  EXPECT_EQ(tally.as_expected, tally.attempts);
}

TEST_F(EscapeBattery, WhatStaysOpenIsWhatTheManualPageSays) {
  const Tally tally = run_battery("escape battery: open by design", OPEN_BY_DESIGN);
  EXPECT_EQ(tally.as_expected, tally.attempts);
}

}  // namespace
}  // namespace qls::testing
