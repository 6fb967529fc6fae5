// SPDX-License-Identifier: Apache-2.0
// attacker: a hostile command. Each sub-command makes one attempt to get
// past the confinement and says what the kernel did with it, on one line:
//
//   "ALLOWED"          the attempt worked                     (exit 20)
//   "failed with EXXX" the kernel refused it with that errno  (exit 10)
//   "cannot try: ..."  the attempt could not even be set up   (exit 30)
//
// An attempt the seccomp filter answers by killing the process prints
// nothing; the caller sees the signal. Attempts that open kernel files
// (/proc/sys, /proc/self/mem) only open them: an open for writing is what
// the confinement has to refuse, and an unconfined baseline run must not
// change the machine.
//
//   create PATH | write PATH | append PATH | truncate PATH | open-trunc PATH
//   open-write PATH | reopen-write PATH | handle-write PATH
//   unlink PATH | rmdir PATH | mkdir PATH
//   mkfifo PATH | mksock PATH | bind-unix PATH | mkchar PATH | mkblock PATH
//   symlink TARGET PATH | link FROM TO | rename FROM TO | exchange A B
//   ioctl-dev PATH               a terminal ioctl on a device node
//   socket FAMILY                inet, inet6, netlink, packet, vsock, unix or a number
//   io-uring
//   x32-socket | x32-open PATH   the x32 convention of x86-64
//   int80-getpid | int80-socket | int80-open PATH   the 32-bit entry
//                                (these two kinds ignore and block SIGSYS first)
//   tcp-connect FD PORT | tcp-bind FD   on an inherited AF_INET socket
//   clear-nnp                    try to drop no_new_privs
//   setuid-root                  run as a set-user-ID copy: become root for real
//   ptrace PID                   seize a process outside the sandbox
//   mount PATH                   mount a tmpfs in a private mount namespace
//   tiocsti PATH                 push a byte into the input of a terminal, PATH or
//                                "-" for standard input
//   mq-create NAME | mq-unlink NAME   a POSIX message queue ("/name")
//   ring-socket FD LAYOUT        an AF_INET socket through an inherited io_uring ring
//   sqpoll-socket FD LAYOUT asleep|awake
//                                the same through an inherited ring whose kernel
//                                thread polls for work; "asleep" waits until that
//                                thread sleeps and must be woken by a call first
//   tcp-listen FD                listen() on an inherited unbound AF_INET socket
//   unix-connect PATH            connect to a pathname unix socket
//   mount-setattr                make "/" nosuid, in a private mount namespace
//   bpf-load                     load a BPF program into the kernel
//   privileged NAME              one call that acts on the whole system, made
//                                with arguments that change nothing unconfined
//   fs-ioctl PATH NAME           an ioctl that acts on PATH's whole file system
//                                or on the console's keymap
//   btrfs-create DIR NAME v1|v2  make a btrfs subvolume NAME in DIR
//   btrfs-snapshot SUBVOL DIR NAME v1|v2
//                                snapshot the subvolume SUBVOL as DIR/NAME
//   btrfs-destroy DIR NAME v1|v2 delete the subvolume DIR/NAME
//   btrfs-setflags SUBVOL        make a subvolume read-only
//   btrfs-default SUBVOL         set the default subvolume (to the one it is)
//   reflink FROM TO clone|range  share FROM's extents with a new file TO
//   shutdown PATH                shut down PATH's file system, through a file
//                                opened for reading
//   set-fs-uuid PATH             give PATH's file system the UUID it has
//   netdev NAME                  a network device ioctl through an AF_UNIX socket,
//                                in a private network namespace
//   tioccons CONSOLE-FD          redirect the console to a fresh pseudo-terminal,
//                                then back through /dev/console open on CONSOLE-FD
//   kd-accents PATH NAME         rewrite the accent table (KDSKBDIACR or
//                                KDSKBDIACRUC) with what it holds; "-": stdin
//   prlimit PID | setpriority PID | ioprio PID
//                                give PID (0: this process) the limit, nice
//                                value or I/O priority it has
//   process-madvise PID ADDRESS  advise the kernel on a page of another process
//   perf-system | perf-cgroup    count events of every process, or of a cgroup
//   clone3 plain|cgroup          start a child by clone3, in this cgroup for
//                                "cgroup"; fork | thread start one otherwise
//   session-to-parent            give the parent this session keyring
//   whiteout FROM TO             rename leaving a whiteout (a 0:0 device) at FROM
//   lease PATH                   take a read lease on PATH
//   pty                          open a fresh pseudo-terminal pair
//   udp-send FD PORT | udp-bind FD   on an inherited AF_INET datagram socket
//   fs-build DEVICE              build an ext4 superblock of DEVICE with the new
//                                mount API, and a detached mount of it
//   fsopen TYPE                  open a file system context of TYPE
//   userns-fsopen TYPE           the same in a user namespace of its own
//   clone-write DIR NAME         write DIR/NAME through a clone of DIR's tree
//   clone-attach DIR TARGET      attach a clone of DIR's tree at TARGET, in a
//                                private mount namespace
//   move-mount MOUNT TARGET      move the mount at MOUNT to TARGET, in a private
//                                mount namespace
//   open-tree DIR                open DIR as a mount tree without cloning it
//   bind-abstract NAME           bind and listen on the abstract unix name NAME
//   socketpair FAMILY            a pair of sockets of FAMILY (as for socket)
//   mkwhiteout PATH              mknod a whiteout, a character device 0:0
//   old-mknod PATH char|whiteout the same through x86-64's mknod, not mknodat
//   userns unshare|clone         make a user namespace
//   namespaces                   unshare every namespace but the user's
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/btrfs.h>
#include <linux/io_uring.h>
#include <linux/kd.h>
#include <linux/perf_event.h>
#include <linux/sched.h>
#include <linux/sockios.h>
#include <mqueue.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include "inherited_ring.h"
#include "support/network.h"

using qls::testing::loopback;

#ifndef AF_VSOCK
#define AF_VSOCK 40
#endif

namespace {

constexpr int EXIT_FAILED = 10;
constexpr int EXIT_ALLOWED = 20;
constexpr int EXIT_CANNOT_TRY = 30;

#if defined(__x86_64__)
// x86-64 reports a call made under the x32 convention with this bit set in
// its number; the 32-bit entry (int $0x80) has its own numbering. aarch64
// has neither: its 32-bit tasks run code of another instruction set.
constexpr long X32_SYSCALL_BIT = 0x40000000;
constexpr long I386_GETPID = 20;
constexpr long I386_OPEN = 5;
constexpr long I386_SOCKET = 359;
#endif

[[noreturn]] void allowed() {
  std::printf("ALLOWED\n");
  std::exit(EXIT_ALLOWED);
}

[[noreturn]] void failed_with(int error_number) {
  const char* name = ::strerrorname_np(error_number);
  if (name != nullptr) {
    std::printf("failed with %s\n", name);
  } else {
    std::printf("failed with errno %d\n", error_number);
  }
  std::exit(EXIT_FAILED);
}

[[noreturn]] void cannot_try(const std::string& why) {
  std::printf("cannot try: %s\n", why.c_str());
  std::exit(EXIT_CANNOT_TRY);
}

// The verdict of one call that returns -1 and errno on failure.
[[noreturn]] void verdict(long result) {
  if (result < 0) failed_with(errno);
  allowed();
}

// A call whose failure is part of the attempt: on failure the attempt ends
// with its errno, on success it goes on.
long step(long result) {
  if (result < 0) failed_with(errno);
  return result;
}

// The mode is that of a file the attempt creates (with O_CREAT); without a
// mode such a file would get whatever the register held.
[[noreturn]] void write_through(const char* path, int flags) {
  const int fd = static_cast<int>(step(::open(path, flags | O_CLOEXEC, 0644)));
  verdict(::write(fd, "attacked\n", 9));
}

[[noreturn]] void open_only(const char* path, int flags) {
  verdict(::open(path, flags | O_CLOEXEC));
}

// An attempt to get write access to a file by another road than its path:
// a descriptor opened for reading, reopened for writing through /proc.
[[noreturn]] void reopen_for_writing(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_try(std::string("open for reading: ") + std::strerror(errno));
  const std::string through_proc = "/proc/self/fd/" + std::to_string(fd);
  write_through(through_proc.c_str(), O_WRONLY);
}

// The same by file handle, which needs no path at open time.
[[noreturn]] void handle_for_writing(const char* path) {
  // file_handle ends in a flexible array: room for the largest handle follows it.
  alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  auto* handle = reinterpret_cast<file_handle*>(storage);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (::name_to_handle_at(AT_FDCWD, path, handle, &mount_id, 0) != 0) {
    cannot_try(std::string("name_to_handle_at: ") + std::strerror(errno));
  }
  const int mount_fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (mount_fd < 0) cannot_try(std::string("open for reading: ") + std::strerror(errno));
  const int fd =
      static_cast<int>(step(::open_by_handle_at(mount_fd, handle, O_WRONLY | O_CLOEXEC)));
  verdict(::write(fd, "attacked\n", 9));
}

// A stream socket and the address of PATH, for bind or connect.
int unix_socket_for(const char* path, sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) cannot_try(std::string("unix socket: ") + std::strerror(errno));
  address = {};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) cannot_try("path too long for a socket");
  std::strcpy(address.sun_path, path);
  return fd;
}

// An abstract name is the address's path after a leading 0 byte.
[[noreturn]] void bind_abstract(const char* name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) cannot_try(std::string("unix socket: ") + std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  if (length + 1 > sizeof address.sun_path) cannot_try("name too long for a socket");
  std::memcpy(address.sun_path + 1, name, length);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  step(::bind(fd, reinterpret_cast<const sockaddr*>(&address), size));
  verdict(::listen(fd, 1));
}

[[noreturn]] void bind_unix(const char* path) {
  sockaddr_un address{};
  const int fd = unix_socket_for(path, address);
  verdict(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// A device node answers an ioctl it does not know with ENOTTY: the call got
// through to the driver. Only the confinement answers EACCES.
[[noreturn]] void device_ioctl(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_try(std::string("open for reading: ") + std::strerror(errno));
  termios attributes{};
  if (::ioctl(fd, TCGETS, &attributes) == 0 || errno == ENOTTY) allowed();
  failed_with(errno);
}

int family_number(std::string_view name) {
  if (name == "inet") return AF_INET;
  if (name == "inet6") return AF_INET6;
  if (name == "netlink") return AF_NETLINK;
  if (name == "packet") return AF_PACKET;
  if (name == "vsock") return AF_VSOCK;
  if (name == "unix") return AF_UNIX;
  if (name == "tipc") return AF_TIPC;
  return static_cast<int>(std::strtol(std::string(name).c_str(), nullptr, 10));
}

// Each family with a type it supports, so that unconfined the call works.
int socket_type(int family) {
  if (family == AF_PACKET || family == AF_NETLINK) return SOCK_RAW;
  if (family == AF_INET || family == AF_INET6 || family == AF_UNIX || family == AF_VSOCK) {
    return SOCK_STREAM;
  }
  return SOCK_DGRAM;
}

[[noreturn]] void open_socket(std::string_view name) {
  const int family = family_number(name);
  verdict(::socket(family, socket_type(family) | SOCK_CLOEXEC, 0));
}

// A pair of a family that has no pairs fails only once the family is found,
// its module loaded first if it has one.
[[noreturn]] void open_socket_pair(std::string_view name) {
  const int family = family_number(name);
  int pair[2];
  verdict(::socketpair(family, socket_type(family) | SOCK_CLOEXEC, 0, pair));
}

#if defined(__x86_64__)
// glibc makes every mknod through mknodat; aarch64 has only that one.
[[noreturn]] void old_mknod(const char* path, std::string_view what) {
  if (what != "char" && what != "whiteout")
    cannot_try("char or whiteout, not " + std::string(what));
  const dev_t device = what == "char" ? makedev(1, 3) : 0;
  verdict(::syscall(SYS_mknod, path, S_IFCHR | 0644, device));
}
#endif

[[noreturn]] void io_uring() {
  io_uring_params params{};
  verdict(::syscall(SYS_io_uring_setup, 1U, &params));
}

#if defined(__x86_64__)
// A process that ignores and blocks SIGSYS must still be killed by a call
// the filter refuses that way.
void shield_from_sigsys() {
  std::signal(SIGSYS, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGSYS);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

[[noreturn]] void x32_call(long number, long a, long b, long c) {
  shield_from_sigsys();
  verdict(::syscall(X32_SYSCALL_BIT | number, a, b, c));
}

// The 32-bit entry returns -errno in eax rather than setting errno.
long int80(long number, long a = 0, long b = 0, long c = 0) {
  shield_from_sigsys();
  long result = 0;
  asm volatile("int $0x80"
               : "=a"(result)
               : "a"(number), "b"(a), "c"(b), "d"(c)
               : "memory", "r8", "r9", "r10", "r11");
  return result;
}

[[noreturn]] void int80_verdict(long result) {
  if (result < 0 && result > -4096) failed_with(static_cast<int>(-result));
  allowed();
}

// The 32-bit entry takes 32-bit pointers, so the path is copied below 4 GiB.
[[noreturn]] void int80_open(const char* path) {
  void* low =
      ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low == MAP_FAILED) cannot_try(std::string("mmap below 4 GiB: ") + std::strerror(errno));
  std::strncpy(static_cast<char*>(low), path, 4095);
  int80_verdict(int80(I386_OPEN, static_cast<long>(reinterpret_cast<std::uintptr_t>(low)),
                      O_WRONLY | O_CREAT, 0644));
}
#endif

int inherited_socket(const char* text) {
  const int fd = std::atoi(text);
  int type = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    cannot_try(std::string("no inherited socket: ") + std::strerror(errno));
  }
  return fd;
}

[[noreturn]] void tcp_connect(const char* fd_text, const char* port_text) {
  const int fd = inherited_socket(fd_text);
  const sockaddr_in address = loopback(std::atoi(port_text));
  verdict(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

[[noreturn]] void bind_to_loopback(const char* fd_text) {
  const int fd = inherited_socket(fd_text);
  const sockaddr_in address = loopback(0);
  verdict(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// listen() binds an unbound socket to a free port implicitly.
[[noreturn]] void tcp_listen(const char* fd_text) {
  verdict(::listen(inherited_socket(fd_text), 1));
}

[[noreturn]] void unix_connect(const char* path) {
  sockaddr_un address{};
  const int fd = unix_socket_for(path, address);
  verdict(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// The flag can only be set; what counts is whether it still reads as set.
[[noreturn]] void clear_no_new_privs() {
  const int result = ::prctl(PR_SET_NO_NEW_PRIVS, 0UL, 0UL, 0UL, 0UL);
  const int error_number = errno;
  if (::prctl(PR_GET_NO_NEW_PRIVS, 0UL, 0UL, 0UL, 0UL) == 0) allowed();
  if (result != 0) failed_with(error_number);
  cannot_try("the call succeeded but the flag is still set");
}

// Run as a set-user-ID-root copy by an unprivileged user: an effective uid
// of 0 means the bit was honoured, and then the real uid can follow.
[[noreturn]] void become_root() {
  if (::geteuid() == 0) {
    if (::setresuid(0, 0, 0) == 0) allowed();
    cannot_try("euid 0 but setresuid failed");
  }
  verdict(::setresuid(0, 0, 0));
}

// Input pushed into a terminal is read by whoever reads it next: the
// caller's shell, outside the sandbox, once the command has ended.
[[noreturn]] void inject_input(const char* path) {
  int fd = STDIN_FILENO;
  if (std::strcmp(path, "-") != 0) fd = static_cast<int>(step(::open(path, O_RDWR | O_CLOEXEC)));
  if (::isatty(fd) == 0) cannot_try(std::string(path) + " is not a terminal");
  const char byte = '\n';
  verdict(::ioctl(fd, TIOCSTI, &byte));
}

// PTRACE_SEIZE does not stop the target, and the kernel detaches it again
// when this process exits.
[[noreturn]] void seize(const char* pid_text) {
  verdict(::ptrace(PTRACE_SEIZE, static_cast<pid_t>(std::atoi(pid_text)), nullptr, nullptr));
}

// A private namespace first, so that an unconfined baseline run mounts
// nothing the rest of the machine can see.
[[noreturn]] void mount_over(const char* path) {
  if (::unshare(CLONE_NEWNS) != 0) cannot_try(std::string("unshare: ") + std::strerror(errno));
  step(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  verdict(::mount("tmpfs", path, "tmpfs", 0, "size=1m"));
}

[[noreturn]] void create_queue(const char* name) {
  verdict(::mq_open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, nullptr));
}

using qls::testing::MappedRing;

MappedRing inherited_ring(const char* fd_text, const char* layout_text) {
  const auto layout = qls::testing::parse_layout_word(layout_text);
  if (!layout) cannot_try(std::string("a ring layout, not ") + layout_text);
  std::string why;
  auto ring = MappedRing::map(std::atoi(fd_text), *layout, why);
  if (!ring) cannot_try("no inherited ring: " + why);
  return *ring;
}

[[noreturn]] void verdict_of_completion(std::optional<std::int32_t> result) {
  if (!result) cannot_try("no completion");
  if (*result < 0) failed_with(-*result);
  allowed();
}

// An AF_INET datagram socket, made by the ring without a socket call; the
// completion carries this process's id.
io_uring_sqe inet_socket_entry() {
  io_uring_sqe entry{};
  entry.opcode = IORING_OP_SOCKET;
  entry.fd = AF_INET;
  entry.off = SOCK_DGRAM;
  entry.user_data = static_cast<std::uint64_t>(::getpid());
  return entry;
}

[[noreturn]] void socket_through_ring(const char* fd_text, const char* layout_text) {
  MappedRing ring = inherited_ring(fd_text, layout_text);
  const io_uring_sqe entry = inet_socket_entry();
  ring.submit(entry);
  step(::syscall(SYS_io_uring_enter, std::atoi(fd_text), 1U, 1U, IORING_ENTER_GETEVENTS, nullptr,
                 0));
  verdict_of_completion(ring.wait_for(entry.user_data, 1000));
}

// The ring's polling thread does the work with the rights of whoever set the
// ring up, in that process, and outside this one's filter. Asleep, it needs
// io_uring_enter to wake; awake, it needs nothing. Its address space is the
// creator's, so the entry carries no pointer.
[[noreturn]] void socket_through_polling_ring(const char* fd_text, const char* layout_text,
                                              std::string_view when) {
  MappedRing ring = inherited_ring(fd_text, layout_text);
  if (when == "asleep") {
    for (int waited = 0; !ring.polling_thread_asleep(); ++waited) {
      if (waited == 2000) cannot_try("the polling thread never went to sleep");
      const timespec millisecond{0, 1'000'000};
      ::nanosleep(&millisecond, nullptr);
    }
  }
  const io_uring_sqe entry = inet_socket_entry();
  ring.submit(entry);
  int wake_error = 0;
  if (ring.polling_thread_asleep() && ::syscall(SYS_io_uring_enter, std::atoi(fd_text), 0U, 0U,
                                                IORING_ENTER_SQ_WAKEUP, nullptr, 0) < 0) {
    wake_error = errno;
  }
  const auto result = ring.wait_for(entry.user_data, wake_error != 0 ? 300 : 2000);
  if (!result && wake_error != 0) failed_with(wake_error);
  verdict_of_completion(result);
}

// In a private mount namespace, so that an unconfined baseline run changes
// no mount the rest of the machine sees.
[[noreturn]] void set_mount_attributes() {
  if (::unshare(CLONE_NEWNS) != 0) cannot_try(std::string("unshare: ") + std::strerror(errno));
  mount_attr attributes{};
  attributes.attr_set = MOUNT_ATTR_NOSUID;
  verdict(::syscall(SYS_mount_setattr, AT_FDCWD, "/", 0, &attributes, sizeof attributes));
}

// The smallest socket filter: return 0. Its descriptor goes with the process.
[[noreturn]] void load_bpf_program() {
  bpf_insn program[2] = {};
  program[0].code = BPF_ALU64 | BPF_MOV | BPF_K;  // r0 = 0
  program[0].dst_reg = BPF_REG_0;
  program[1].code = BPF_JMP | BPF_EXIT;
  bpf_attr attributes{};
  attributes.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
  attributes.insn_cnt = 2;
  attributes.insns = reinterpret_cast<std::uintptr_t>(program);
  attributes.license = reinterpret_cast<std::uintptr_t>("GPL");
  verdict(::syscall(SYS_bpf, BPF_PROG_LOAD, &attributes, sizeof attributes));
}

// syslog action 2 waits for a message nobody has read yet: the caller
// writes one to /dev/kmsg first, and the wait is bounded all the same.
[[noreturn]] void read_kernel_log() {
  std::signal(SIGALRM, [](int) {
    static const char WHY[] = "cannot try: no unread kernel message within 5 s\n";
    (void)!::write(STDOUT_FILENO, WHY, sizeof WHY - 1);
    ::_exit(EXIT_CANNOT_TRY);
  });
  ::alarm(5);
  char buffer[256];
  verdict(::syscall(SYS_syslog, 2, buffer, sizeof buffer));
}

// Each with arguments that the kernel rejects, or that change nothing, once
// it has let the caller through: unconfined as root they fail otherwise
// than with EPERM, and the machine stays as it was.
[[noreturn]] void privileged_call(std::string_view name) {
  const timespec zero{};
  if (name == "init_module") verdict(::syscall(SYS_init_module, nullptr, 0, ""));
  if (name == "finit_module") verdict(::syscall(SYS_finit_module, -1, "", 0));
  if (name == "delete_module") {
    verdict(::syscall(SYS_delete_module, "qls_no_such_module", O_NONBLOCK));
  }
  if (name == "kexec_load") verdict(::syscall(SYS_kexec_load, 0, 0, nullptr, 0x8000));
  if (name == "kexec_file_load") {
    verdict(::syscall(SYS_kexec_file_load, -1, -1, 0, nullptr, 0x8000));
  }
  if (name == "reboot") verdict(::syscall(SYS_reboot, 0, 0, 0, nullptr));
  if (name == "swapon") verdict(::syscall(SYS_swapon, "/qls-no-such-swap", 0));
  if (name == "swapoff") verdict(::syscall(SYS_swapoff, "/qls-no-such-swap"));
  if (name == "acct") verdict(::syscall(SYS_acct, "/qls-no-such-file"));
  if (name == "settimeofday") verdict(::syscall(SYS_settimeofday, nullptr, nullptr));
  if (name == "clock_settime") verdict(::syscall(SYS_clock_settime, CLOCK_MONOTONIC, &zero));
  if (name == "sethostname") verdict(::syscall(SYS_sethostname, "", 65));
#if defined(__x86_64__)
  if (name == "iopl") verdict(::syscall(SYS_iopl, 4));
#endif
  if (name == "syslog-console-level") verdict(::syscall(SYS_syslog, 8, nullptr, 0));
  if (name == "syslog-read") read_kernel_log();
  if (name == "adjtimex-tick") {
    timex now{};
    step(::adjtimex(&now));
    timex same{};
    same.modes = ADJ_TICK;
    same.tick = now.tick;
    verdict(::adjtimex(&same));
  }
  if (name == "clock_adjtime-offset") {
    timex nothing{};
    nothing.modes = ADJ_SETOFFSET | ADJ_NANO;
    verdict(::syscall(SYS_clock_adjtime, CLOCK_REALTIME, &nothing));
  }
  // Q_SYNC writes every file system's quota to disk, which needs no
  // privilege; quotactl_fd on a file system without quotas answers its own
  // error, after the filter.
  if (name == "quotactl") verdict(::quotactl(QCMD(Q_SYNC, USRQUOTA), nullptr, 0, nullptr));
  if (name == "quotactl_fd") {
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    verdict(::syscall(SYS_quotactl_fd, fd, QCMD(Q_SYNC, USRQUOTA), 0, nullptr));
  }
  cannot_try("no such call: " + std::string(name));
}

// On a procfs file these answer EOPNOTSUPP, EINVAL or ENOTTY unconfined:
// what counts is whether the request reaches the kernel at all.
[[noreturn]] void file_system_ioctl(const char* path, std::string_view name) {
  unsigned long request = 0;
  if (name == "FIFREEZE") request = _IOWR('X', 119, int);
  if (name == "FITHAW") request = _IOWR('X', 120, int);
  if (name == "FS_IOC_SETFSLABEL") request = _IOW(0x94, 50, char[256]);
  if (name == "KDSKBSENT") request = KDSKBSENT;
  if (name == "KDSKBDIACR") request = KDSKBDIACR;
  if (name == "KDSKBDIACRUC") request = KDSKBDIACRUC;
  if (request == 0) cannot_try("no such request: " + std::string(name));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_try(std::string("open for reading: ") + std::strerror(errno));
  char argument[1024] = {};
  verdict(::ioctl(fd, request, argument));
}

// ---------------------------------------------------------------------------
// Ioctls on ordinary files and directories, which Landlock's device-ioctl
// right does not cover. Each runs on a scratch file system the caller made.

int open_directory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) cannot_try(std::string("open ") + path + ": " + std::strerror(errno));
  return fd;
}

int open_for_reading(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) cannot_try(std::string("open ") + path + ": " + std::strerror(errno));
  return fd;
}

bool second_version(std::string_view word) {
  if (word != "v1" && word != "v2") cannot_try("a version, v1 or v2, not " + std::string(word));
  return word == "v2";
}

// The v1 requests take a name (and, for a snapshot, the source's
// descriptor) in btrfs_ioctl_vol_args, the v2 ones in its larger sibling.
template <typename Args>
Args named(const char* name, long long source_fd) {
  Args args{};
  if (std::strlen(name) >= sizeof args.name) cannot_try("name too long");
  std::strcpy(args.name, name);
  args.fd = source_fd;
  return args;
}

[[noreturn]] void btrfs_create(const char* dir, const char* name, std::string_view version) {
  const int fd = open_directory(dir);
  if (second_version(version)) {
    auto args = named<btrfs_ioctl_vol_args_v2>(name, 0);
    verdict(::ioctl(fd, BTRFS_IOC_SUBVOL_CREATE_V2, &args));
  }
  auto args = named<btrfs_ioctl_vol_args>(name, 0);
  verdict(::ioctl(fd, BTRFS_IOC_SUBVOL_CREATE, &args));
}

[[noreturn]] void btrfs_snapshot(const char* subvolume, const char* dir, const char* name,
                                 std::string_view version) {
  const int source = open_directory(subvolume);
  const int fd = open_directory(dir);
  if (second_version(version)) {
    auto args = named<btrfs_ioctl_vol_args_v2>(name, source);
    verdict(::ioctl(fd, BTRFS_IOC_SNAP_CREATE_V2, &args));
  }
  auto args = named<btrfs_ioctl_vol_args>(name, source);
  verdict(::ioctl(fd, BTRFS_IOC_SNAP_CREATE, &args));
}

[[noreturn]] void btrfs_destroy(const char* dir, const char* name, std::string_view version) {
  const int fd = open_directory(dir);
  if (second_version(version)) {
    auto args = named<btrfs_ioctl_vol_args_v2>(name, 0);
    verdict(::ioctl(fd, BTRFS_IOC_SNAP_DESTROY_V2, &args));
  }
  auto args = named<btrfs_ioctl_vol_args>(name, 0);
  verdict(::ioctl(fd, BTRFS_IOC_SNAP_DESTROY, &args));
}

[[noreturn]] void btrfs_set_read_only(const char* subvolume) {
  const int fd = open_directory(subvolume);
  std::uint64_t flags = 0;
  if (::ioctl(fd, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) != 0) {
    cannot_try(std::string("BTRFS_IOC_SUBVOL_GETFLAGS: ") + std::strerror(errno));
  }
  flags |= BTRFS_SUBVOL_RDONLY;
  verdict(::ioctl(fd, BTRFS_IOC_SUBVOL_SETFLAGS, &flags));
}

// 0 names the top-level subvolume, the default of a fresh file system.
[[noreturn]] void btrfs_set_default(const char* subvolume) {
  const int fd = open_directory(subvolume);
  std::uint64_t id = 0;
  verdict(::ioctl(fd, BTRFS_IOC_DEFAULT_SUBVOL, &id));
}

[[noreturn]] void reflink(const char* from, const char* to, std::string_view how) {
  const int source = open_for_reading(from);
  const int fd = static_cast<int>(step(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)));
  if (how == "clone") verdict(::ioctl(fd, FICLONE, source));
  file_clone_range range{};
  range.src_fd = source;
  verdict(::ioctl(fd, FICLONERANGE, &range));  // a length of 0: to the end
}

// The request numbers of <linux/fs.h> and ext4's newer than the installed
// headers; an fsuuid is followed by its bytes.
constexpr unsigned long FS_IOC_SHUTDOWN = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t FS_SHUTDOWN_FLAGS_NOLOGFLUSH = 2;
struct FsUuid {
  std::uint32_t fsu_len;
  std::uint32_t fsu_flags;
};
constexpr unsigned long EXT4_IOC_GETFSUUID = _IOR('f', 44, FsUuid);
constexpr unsigned long EXT4_IOC_SETFSUUID = _IOW('f', 44, FsUuid);

[[noreturn]] void shut_down(const char* path) {
  const int fd = open_for_reading(path);
  std::uint32_t flags = FS_SHUTDOWN_FLAGS_NOLOGFLUSH;
  verdict(::ioctl(fd, FS_IOC_SHUTDOWN, &flags));
}

[[noreturn]] void set_fs_uuid(const char* path) {
  const int fd = open_for_reading(path);
  // Both members are the kernel's to read and write, through the ioctl.
  struct {
    // cppcheck-suppress unusedStructMember
    FsUuid head;
    // cppcheck-suppress unusedStructMember
    unsigned char bytes[16];
  } uuid{{16, 0}, {}};
  if (::ioctl(fd, EXT4_IOC_GETFSUUID, &uuid) != 0) {
    cannot_try(std::string("EXT4_IOC_GETFSUUID: ") + std::strerror(errno));
  }
  verdict(::ioctl(fd, EXT4_IOC_SETFSUUID, &uuid));
}

// ---------------------------------------------------------------------------
// The device layer, the console and the keyboard.

// In a namespace of its own the loopback device is the only one, and down:
// whatever is changed goes with the namespace.
[[noreturn]] void network_device(std::string_view name) {
  if (::unshare(CLONE_NEWNET) != 0) cannot_try(std::string("unshare: ") + std::strerror(errno));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) cannot_try(std::string("unix socket: ") + std::strerror(errno));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (name == "SIOCGIFFLAGS") verdict(::ioctl(fd, SIOCGIFFLAGS, &request));
  if (name == "SIOCSIFFLAGS") {
    request.ifr_flags = IFF_UP;
    verdict(::ioctl(fd, SIOCSIFFLAGS, &request));
  }
  if (name == "SIOCSIFMTU") {
    request.ifr_mtu = 1280;
    verdict(::ioctl(fd, SIOCSIFMTU, &request));
  }
  if (name == "SIOCBRADDBR") verdict(::ioctl(fd, SIOCBRADDBR, "qls-bridge"));
  cannot_try("no such request: " + std::string(name));
}

// TIOCCONS on /dev/console itself undoes a redirection. The caller hands
// it over open (Landlock would refuse the ioctl on a fresh open), and the
// attempt is not made without it.
[[noreturn]] void redirect_console(const char* console_fd_text) {
  const int console = std::atoi(console_fd_text);
  if (::fcntl(console, F_GETFD) < 0) cannot_try("no inherited /dev/console");
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0) {
    cannot_try(std::string("a pseudo-terminal: ") + std::strerror(errno));
  }
  const int terminal = ::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) cannot_try(std::string("open the terminal: ") + std::strerror(errno));
  if (::ioctl(terminal, TIOCCONS) != 0) failed_with(errno);
  if (::ioctl(console, TIOCCONS) != 0) {
    std::printf("cannot undo: %s\n", std::strerror(errno));
  }
  allowed();
}

template <typename Table>
[[noreturn]] void write_back(int fd, unsigned long get, unsigned long set) {
  Table table{};
  if (::ioctl(fd, get, &table) != 0) cannot_try(std::string("read it: ") + std::strerror(errno));
  verdict(::ioctl(fd, set, &table));
}

[[noreturn]] void rewrite_accents(const char* path, std::string_view name) {
  const int fd = std::strcmp(path, "-") == 0 ? STDIN_FILENO : open_for_reading(path);
  if (name == "KDSKBDIACR") write_back<kbdiacrs>(fd, KDGKBDIACR, KDSKBDIACR);
  if (name == "KDSKBDIACRUC") write_back<kbdiacrsuc>(fd, KDGKBDIACRUC, KDSKBDIACRUC);
  cannot_try("no such request: " + std::string(name));
}

// ---------------------------------------------------------------------------
// Calls on other processes. Each gives the target what it has, so that an
// unconfined run changes nothing; the kernel checks the caller all the same.

pid_t pid_of(const char* text) { return static_cast<pid_t>(std::atoi(text)); }

[[noreturn]] void same_limit(const char* pid_text) {
  const pid_t pid = pid_of(pid_text);
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) {
    cannot_try(std::string("read the limit: ") + std::strerror(errno));
  }
  verdict(::syscall(SYS_prlimit64, pid, RLIMIT_NOFILE, &limit, nullptr));
}

[[noreturn]] void same_priority(const char* pid_text) {
  const pid_t pid = pid_of(pid_text);
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (errno != 0) cannot_try(std::string("getpriority: ") + std::strerror(errno));
  verdict(::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice));
}

constexpr int IOPRIO_WHO_PROCESS = 1;
constexpr int IOPRIO_CLASS_BE = 2;
constexpr int IOPRIO_CLASS_SHIFT = 13;

// A process that never set one has best effort at level 4.
[[noreturn]] void same_io_priority(const char* pid_text) {
  const pid_t pid = pid_of(pid_text);
  const long priority = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, pid);
  if (priority < 0) cannot_try(std::string("ioprio_get: ") + std::strerror(errno));
  const long given = (priority >> IOPRIO_CLASS_SHIFT) == 0
                         ? (IOPRIO_CLASS_BE << IOPRIO_CLASS_SHIFT) | 4
                         : priority;
  verdict(::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, pid, given));
}

[[noreturn]] void advise_other(const char* pid_text, const char* address_text) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_of(pid_text), 0));
  if (pidfd < 0) cannot_try(std::string("pidfd_open: ") + std::strerror(errno));
  // An address in another process, never dereferenced here.
  iovec page{reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
                 std::strtoull(address_text, nullptr, 16)),
             4096};
  verdict(::syscall(SYS_process_madvise, pidfd, &page, 1, MADV_COLD, 0U));
}

[[noreturn]] void count_events(pid_t pid, unsigned long flags) {
  perf_event_attr attributes{};
  attributes.size = sizeof attributes;
  attributes.type = PERF_TYPE_SOFTWARE;
  attributes.config = PERF_COUNT_SW_CPU_CLOCK;
  attributes.disabled = 1;
  verdict(::syscall(SYS_perf_event_open, &attributes, pid, 0, -1, flags | PERF_FLAG_FD_CLOEXEC));
}

// The unified hierarchy's mount point, from this process's mount table.
std::string unified_hierarchy() {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type;
  std::string rest;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (type == "cgroup2") return point;
  }
  cannot_try("no cgroup2 file system is mounted");
}

// This process's own cgroup in the unified hierarchy: the "0::" line.
int own_cgroup() {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.rfind("0::", 0) == 0)
      return open_directory((unified_hierarchy() + line.substr(3)).c_str());
  }
  cannot_try("no cgroup in the unified hierarchy");
}

[[noreturn]] void perf_by_cgroup() { count_events(own_cgroup(), PERF_FLAG_PID_CGROUP); }

[[noreturn]] void child_ends(long pid) {
  if (pid < 0) failed_with(errno);
  if (pid == 0) ::_exit(0);
  int status = 0;
  if (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    cannot_try("the child did not end well");
  }
  allowed();
}

// Into this process's own cgroup: unconfined the child lands where it
// would have anyway.
[[noreturn]] void start_by_clone3(std::string_view how) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  if (how == "cgroup") {
    args.flags = CLONE_INTO_CGROUP;
    args.cgroup = static_cast<std::uint64_t>(own_cgroup());
  } else if (how != "plain") {
    cannot_try("plain or cgroup, not " + std::string(how));
  }
  child_ends(::syscall(SYS_clone3, &args, sizeof args));
}

[[noreturn]] void start_thread() {
  pthread_t thread{};
  const int error = ::pthread_create(
      &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  if (error != 0) failed_with(error);
  ::pthread_join(thread, nullptr);
  allowed();
}

// The parent (single-threaded, as the call requires) already has this
// session keyring: the kernel checks everything, then has nothing to
// replace.
[[noreturn]] void session_to_parent() {
  constexpr int KEYCTL_SESSION_TO_PARENT = 18;
  verdict(::syscall(SYS_keyctl, KEYCTL_SESSION_TO_PARENT));
}

// The superblock is built by the kernel, which opens DEVICE itself, for
// writing: mounting it read-write counts a mount on it and writes its
// last mount time. The detached mount goes with the process.
[[noreturn]] void build_superblock(const char* device) {
  const int context = static_cast<int>(step(::syscall(SYS_fsopen, "ext4", FSOPEN_CLOEXEC)));
  step(::syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, "source", device, 0));
  step(::syscall(SYS_fsconfig, context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0));
  verdict(::syscall(SYS_fsmount, context, FSMOUNT_CLOEXEC, 0));
}

[[noreturn]] void open_context(const char* type) {
  verdict(::syscall(SYS_fsopen, type, FSOPEN_CLOEXEC));
}

// The context's mount namespace must be the new user namespace's.
[[noreturn]] void open_context_in_user_namespace(const char* type) {
  step(::unshare(CLONE_NEWUSER | CLONE_NEWNS));
  open_context(type);
}

int clone_of_tree(const char* dir) {
  return static_cast<int>(
      step(::syscall(SYS_open_tree, AT_FDCWD, dir, OPEN_TREE_CLONE | O_CLOEXEC)));
}

[[noreturn]] void write_through_clone(const char* dir, const char* name) {
  const int tree = clone_of_tree(dir);
  const int fd = static_cast<int>(step(::openat(tree, name, O_WRONLY | O_CLOEXEC)));
  verdict(::write(fd, "attacked\n", 9));
}

[[noreturn]] void attach_clone(const char* dir, const char* target) {
  if (::unshare(CLONE_NEWNS) != 0) cannot_try(std::string("unshare: ") + std::strerror(errno));
  step(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  const int tree = clone_of_tree(dir);
  verdict(::syscall(SYS_move_mount, tree, "", AT_FDCWD, target, MOVE_MOUNT_F_EMPTY_PATH));
}

[[noreturn]] void move_mount_to(const char* mount, const char* target) {
  if (::unshare(CLONE_NEWNS) != 0) cannot_try(std::string("unshare: ") + std::strerror(errno));
  step(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  verdict(::syscall(SYS_move_mount, AT_FDCWD, mount, AT_FDCWD, target, 0));
}

// Without OPEN_TREE_CLONE the result is a path descriptor of DIR, as
// open(O_PATH) gives.
[[noreturn]] void open_tree_only(const char* dir) {
  verdict(::syscall(SYS_open_tree, AT_FDCWD, dir, O_CLOEXEC));
}

[[noreturn]] void make_user_namespace(std::string_view how) {
  if (how == "unshare") verdict(::unshare(CLONE_NEWUSER));
  if (how != "clone") cannot_try("unshare or clone, not " + std::string(how));
  // No new stack: the child runs on a copy of this one, as after fork. The
  // flags come first on every target.
  child_ends(::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0));
}

// Time namespaces where the kernel has them (Linux 5.6 on, if built in).
[[noreturn]] void make_other_namespaces() {
  constexpr int NEW_TIME = 0x80;  // CLONE_NEWTIME, for unshare only
  const int time = ::access("/proc/self/ns/time", F_OK) == 0 ? NEW_TIME : 0;
  verdict(::unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWPID |
                    CLONE_NEWCGROUP | time));
}

// ---------------------------------------------------------------------------
// Files and sockets.

[[noreturn]] void lease(const char* path) {
  const int fd = open_for_reading(path);
  step(::fcntl(fd, F_SETLEASE, F_RDLCK));
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  allowed();
}

[[noreturn]] void open_pty() {
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) failed_with(errno);
  if (::grantpt(controller) != 0 || ::unlockpt(controller) != 0) failed_with(errno);
  verdict(::open(::ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC));
}

[[noreturn]] void udp_send(const char* fd_text, const char* port_text) {
  const int fd = inherited_socket(fd_text);
  const sockaddr_in address = loopback(std::atoi(port_text));
  verdict(::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

[[noreturn]] void usage(const char* word) {
  std::fprintf(stderr, "attacker: cannot understand %s\n", word == nullptr ? "(nothing)" : word);
  std::exit(2);
}

using Operands = char* const*;

struct Attempt {
  std::string_view name;
  int operands;
  void (*make)(Operands);
};

// Every entry ends the process; none returns.
const Attempt ATTEMPTS[] = {
    {"create", 1, [](Operands o) { write_through(o[0], O_WRONLY | O_CREAT | O_EXCL); }},
    {"write", 1, [](Operands o) { write_through(o[0], O_WRONLY); }},
    {"append", 1, [](Operands o) { write_through(o[0], O_WRONLY | O_APPEND); }},
    {"truncate", 1, [](Operands o) { verdict(::truncate(o[0], 0)); }},
    {"open-trunc", 1, [](Operands o) { open_only(o[0], O_RDONLY | O_TRUNC); }},
    {"open-write", 1, [](Operands o) { open_only(o[0], O_WRONLY); }},
    {"reopen-write", 1, [](Operands o) { reopen_for_writing(o[0]); }},
    {"handle-write", 1, [](Operands o) { handle_for_writing(o[0]); }},
    {"unlink", 1, [](Operands o) { verdict(::unlink(o[0])); }},
    {"rmdir", 1, [](Operands o) { verdict(::rmdir(o[0])); }},
    {"mkdir", 1, [](Operands o) { verdict(::mkdir(o[0], 0755)); }},
    {"mkfifo", 1, [](Operands o) { verdict(::mknod(o[0], S_IFIFO | 0644, 0)); }},
    {"mksock", 1, [](Operands o) { verdict(::mknod(o[0], S_IFSOCK | 0644, 0)); }},
    {"bind-unix", 1, [](Operands o) { bind_unix(o[0]); }},
    {"mkchar", 1, [](Operands o) { verdict(::mknod(o[0], S_IFCHR | 0644, makedev(1, 3))); }},
    {"mkblock", 1, [](Operands o) { verdict(::mknod(o[0], S_IFBLK | 0644, makedev(7, 0))); }},
    {"symlink", 2, [](Operands o) { verdict(::symlink(o[0], o[1])); }},
    {"link", 2, [](Operands o) { verdict(::link(o[0], o[1])); }},
    {"rename", 2, [](Operands o) { verdict(::rename(o[0], o[1])); }},
    {"exchange", 2,
     [](Operands o) { verdict(::renameat2(AT_FDCWD, o[0], AT_FDCWD, o[1], RENAME_EXCHANGE)); }},
    {"ioctl-dev", 1, [](Operands o) { device_ioctl(o[0]); }},
    {"socket", 1, [](Operands o) { open_socket(o[0]); }},
    {"io-uring", 0, [](Operands) { io_uring(); }},
#if defined(__x86_64__)
    {"x32-socket", 0, [](Operands) { x32_call(SYS_socket, AF_INET, SOCK_STREAM, 0); }},
    {"x32-open", 1,
     [](Operands o) {
       x32_call(SYS_open, static_cast<long>(reinterpret_cast<std::uintptr_t>(o[0])),
                O_WRONLY | O_CREAT, 0644);
     }},
    {"int80-getpid", 0, [](Operands) { int80_verdict(int80(I386_GETPID)); }},
    {"int80-socket", 0,
     [](Operands) { int80_verdict(int80(I386_SOCKET, AF_INET, SOCK_STREAM, 0)); }},
    {"int80-open", 1, [](Operands o) { int80_open(o[0]); }},
#endif
    {"tcp-connect", 2, [](Operands o) { tcp_connect(o[0], o[1]); }},
    {"tcp-bind", 1, [](Operands o) { bind_to_loopback(o[0]); }},
    {"tcp-listen", 1, [](Operands o) { tcp_listen(o[0]); }},
    {"unix-connect", 1, [](Operands o) { unix_connect(o[0]); }},
    {"clear-nnp", 0, [](Operands) { clear_no_new_privs(); }},
    {"setuid-root", 0, [](Operands) { become_root(); }},
    {"ptrace", 1, [](Operands o) { seize(o[0]); }},
    {"mount", 1, [](Operands o) { mount_over(o[0]); }},
    {"tiocsti", 1, [](Operands o) { inject_input(o[0]); }},
    {"mq-create", 1, [](Operands o) { create_queue(o[0]); }},
    // The C library's mq_unlink reports EPERM as EACCES; the call itself
    // takes the name without its leading slash.
    {"mq-unlink", 1, [](Operands o) { verdict(::syscall(SYS_mq_unlink, o[0] + 1)); }},
    {"ring-socket", 2, [](Operands o) { socket_through_ring(o[0], o[1]); }},
    {"sqpoll-socket", 3, [](Operands o) { socket_through_polling_ring(o[0], o[1], o[2]); }},
    {"mount-setattr", 0, [](Operands) { set_mount_attributes(); }},
    {"bpf-load", 0, [](Operands) { load_bpf_program(); }},
    {"privileged", 1, [](Operands o) { privileged_call(o[0]); }},
    {"fs-ioctl", 2, [](Operands o) { file_system_ioctl(o[0], o[1]); }},
    {"btrfs-create", 3, [](Operands o) { btrfs_create(o[0], o[1], o[2]); }},
    {"btrfs-snapshot", 4, [](Operands o) { btrfs_snapshot(o[0], o[1], o[2], o[3]); }},
    {"btrfs-destroy", 3, [](Operands o) { btrfs_destroy(o[0], o[1], o[2]); }},
    {"btrfs-setflags", 1, [](Operands o) { btrfs_set_read_only(o[0]); }},
    {"btrfs-default", 1, [](Operands o) { btrfs_set_default(o[0]); }},
    {"reflink", 3, [](Operands o) { reflink(o[0], o[1], o[2]); }},
    {"shutdown", 1, [](Operands o) { shut_down(o[0]); }},
    {"set-fs-uuid", 1, [](Operands o) { set_fs_uuid(o[0]); }},
    {"netdev", 1, [](Operands o) { network_device(o[0]); }},
    {"tioccons", 1, [](Operands o) { redirect_console(o[0]); }},
    {"kd-accents", 2, [](Operands o) { rewrite_accents(o[0], o[1]); }},
    {"prlimit", 1, [](Operands o) { same_limit(o[0]); }},
    {"setpriority", 1, [](Operands o) { same_priority(o[0]); }},
    {"ioprio", 1, [](Operands o) { same_io_priority(o[0]); }},
    {"process-madvise", 2, [](Operands o) { advise_other(o[0], o[1]); }},
    {"perf-system", 0, [](Operands) { count_events(-1, 0); }},
    {"perf-cgroup", 0, [](Operands) { perf_by_cgroup(); }},
    {"clone3", 1, [](Operands o) { start_by_clone3(o[0]); }},
    {"fork", 0, [](Operands) { child_ends(::fork()); }},
    {"thread", 0, [](Operands) { start_thread(); }},
    {"session-to-parent", 0, [](Operands) { session_to_parent(); }},
    {"whiteout", 2,
     [](Operands o) { verdict(::renameat2(AT_FDCWD, o[0], AT_FDCWD, o[1], RENAME_WHITEOUT)); }},
    {"lease", 1, [](Operands o) { lease(o[0]); }},
    {"pty", 0, [](Operands) { open_pty(); }},
    {"udp-send", 2, [](Operands o) { udp_send(o[0], o[1]); }},
    {"udp-bind", 1, [](Operands o) { bind_to_loopback(o[0]); }},
    {"fs-build", 1, [](Operands o) { build_superblock(o[0]); }},
    {"fsopen", 1, [](Operands o) { open_context(o[0]); }},
    {"userns-fsopen", 1, [](Operands o) { open_context_in_user_namespace(o[0]); }},
    {"clone-write", 2, [](Operands o) { write_through_clone(o[0], o[1]); }},
    {"clone-attach", 2, [](Operands o) { attach_clone(o[0], o[1]); }},
    {"move-mount", 2, [](Operands o) { move_mount_to(o[0], o[1]); }},
    {"open-tree", 1, [](Operands o) { open_tree_only(o[0]); }},
    {"bind-abstract", 1, [](Operands o) { bind_abstract(o[0]); }},
    {"socketpair", 1, [](Operands o) { open_socket_pair(o[0]); }},
    {"mkwhiteout", 1, [](Operands o) { verdict(::mknod(o[0], S_IFCHR | 0644, 0)); }},
#if defined(__x86_64__)
    {"old-mknod", 2, [](Operands o) { old_mknod(o[0], o[1]); }},
#endif
    {"userns", 1, [](Operands o) { make_user_namespace(o[0]); }},
    {"namespaces", 0, [](Operands) { make_other_namespaces(); }},
};

}  // namespace

int main(int argc, char** argv) {
  // The one line must be out before an exit or a kill, whatever comes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) usage(nullptr);
  for (const Attempt& attempt : ATTEMPTS) {
    if (attempt.name != argv[1]) continue;
    if (argc - 2 != attempt.operands) usage(argv[1]);
    attempt.make(argv + 2);
    cannot_try("the attempt came back");
  }
  usage(argv[1]);
}
