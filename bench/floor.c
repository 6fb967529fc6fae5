// SPDX-License-Identifier: Apache-2.0
// The least a confined launch can cost: the kernel calls of a run, in the
// same order, with nothing printed and nothing allocated, then the exec of
// the command (a path; no PATH search).
//
//   floor --mode MODE [--root DIR]... -- COMMAND [ARG]...
//
// It takes the launcher's own command line, so that both are started with the
// same arguments, and reads no more of it than the roots and the command: the
// mode is not looked at, and with no root it makes the calls of a read-only
// run. It asks for the rights of Landlock ABI 5 and later, as the launcher
// does on those kernels.
//
// The launcher's overhead over this program is what its own code costs; this
// program's overhead over running the command directly is what the kernel
// work and the extra exec cost. Any failure ends it with status 120.
//
//   cc -O2 -static -o floor floor.c && ./floor --mode read-only -- /bin/true

#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum {
  NR_LANDLOCK_CREATE_RULESET = 444,
  NR_LANDLOCK_ADD_RULE = 445,
  NR_LANDLOCK_RESTRICT_SELF = 446,
  NR_SECCOMP = 317,
  LANDLOCK_CREATE_RULESET_VERSION = 1,
  LANDLOCK_RULE_PATH_BENEATH = 1,
  FAILED = 120,
};

#define FS_FULL_SET 0xFFFFULL
#define FS_READ_SET 0xDULL
#define FS_FILE_SET 0xC007ULL
#define NET_TCP_SET 0x3ULL

struct landlock_ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};
_Static_assert(sizeof(struct landlock_ruleset_attr) == 24, "kernel layout");

struct __attribute__((packed)) landlock_path_beneath_attr {
  uint64_t allowed_access;
  int32_t parent_fd;
};
_Static_assert(sizeof(struct landlock_path_beneath_attr) == 12, "kernel layout");

static const char* const DEVICE_PATHS[] = {
    "/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
    "/dev/urandom", "/dev/tty",  "/dev/ptmx", "/dev/pts",
};

// The launcher's own program for x86-64, instruction for instruction, so
// that the kernel checks and compiles the same filter: a foreign
// architecture or an x32 number is killed; socket families other than
// AF_UNIX, the refused calls, ioctl requests and syslog actions get EPERM;
// the rest is allowed. When the launcher's filter changes, print its
// program from build_syscall_filter() and paste it here; a unit test
// fails until the two agree.
static const struct sock_filter FILTER[] = {
    {0x20, 0, 0, 0x00000004},
    {0x15, 0, 65, 0xc000003e},
    {0x20, 0, 0, 0x00000000},
    {0x35, 63, 0, 0x40000000},
    {0x35, 15, 0, 0x000000af},
    {0x35, 7, 0, 0x000000a8},
    {0x35, 3, 0, 0x000000a3},
    {0x15, 29, 0, 0x00000010},
    {0x15, 44, 0, 0x00000029},
    {0x15, 45, 55, 0x00000067},
    {0x15, 55, 0, 0x000000a3},
    {0x15, 54, 0, 0x000000a4},
    {0x15, 53, 52, 0x000000a7},
    {0x35, 3, 0, 0x000000ab},
    {0x15, 51, 0, 0x000000a8},
    {0x15, 50, 0, 0x000000a9},
    {0x15, 49, 48, 0x000000aa},
    {0x15, 48, 0, 0x000000ab},
    {0x15, 47, 0, 0x000000ac},
    {0x15, 46, 45, 0x000000ad},
    {0x35, 7, 0, 0x00000139},
    {0x35, 3, 0, 0x000000f0},
    {0x15, 43, 0, 0x000000af},
    {0x15, 42, 0, 0x000000b0},
    {0x15, 41, 40, 0x000000e3},
    {0x15, 40, 0, 0x000000f0},
    {0x15, 39, 0, 0x000000f1},
    {0x15, 38, 37, 0x000000f6},
    {0x35, 3, 0, 0x000001a9},
    {0x15, 36, 0, 0x00000139},
    {0x15, 35, 0, 0x00000140},
    {0x15, 34, 33, 0x00000141},
    {0x35, 2, 0, 0x000001ab},
    {0x15, 32, 0, 0x000001a9},
    {0x15, 31, 30, 0x000001aa},
    {0x15, 30, 0, 0x000001ab},
    {0x15, 29, 28, 0x000001ba},
    {0x20, 0, 0, 0x00000018},
    {0x15, 27, 0, 0x00005412},
    {0x20, 0, 0, 0x00000018},
    {0x15, 25, 0, 0x0000541c},
    {0x20, 0, 0, 0x00000018},
    {0x15, 23, 0, 0x00004b47},
    {0x20, 0, 0, 0x00000018},
    {0x15, 21, 0, 0x00004b49},
    {0x20, 0, 0, 0x00000018},
    {0x15, 19, 0, 0x00004b4d},
    {0x20, 0, 0, 0x00000018},
    {0x15, 17, 0, 0xc0045877},
    {0x20, 0, 0, 0x00000018},
    {0x15, 15, 0, 0xc0045878},
    {0x20, 0, 0, 0x00000018},
    {0x15, 13, 12, 0x41009432},
    {0x20, 0, 0, 0x00000010},
    {0x15, 10, 11, 0x00000001},
    {0x20, 0, 0, 0x00000010},
    {0x15, 9, 0, 0x00000004},
    {0x20, 0, 0, 0x00000010},
    {0x15, 7, 0, 0x00000005},
    {0x20, 0, 0, 0x00000010},
    {0x15, 5, 0, 0x00000006},
    {0x20, 0, 0, 0x00000010},
    {0x15, 3, 0, 0x00000007},
    {0x20, 0, 0, 0x00000010},
    {0x15, 1, 0, 0x00000008},
    {0x06, 0, 0, 0x7fff0000},
    {0x06, 0, 0, 0x00050001},
    {0x06, 0, 0, 0x80000000},
};

static char alternate_stack[64 * 1024];

static void on_memory_fault(int signal_number) { signal(signal_number, SIG_DFL); }

// What the launcher's start-up does: one poll for closed standard
// descriptors, SIGPIPE ignored, a fault handler on an alternate stack.
static void prepare_process(void) {
  struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(fds, 3, 0) < 0) _exit(FAILED);
  signal(SIGPIPE, SIG_IGN);
  stack_t stack = {.ss_sp = alternate_stack, .ss_size = sizeof alternate_stack};
  sigaltstack(&stack, NULL);
  struct sigaction action = {.sa_handler = on_memory_fault, .sa_flags = SA_ONSTACK};
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGBUS, &action, NULL);
}

static long landlock_abi(void) {
  return syscall(NR_LANDLOCK_CREATE_RULESET, NULL, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

// stat (devices only), open O_PATH, fstat twice, add the rule, close.
static void add_rule(int ruleset, const char* path, uint64_t rights, int stat_first) {
  struct stat status;
  if (stat_first && stat(path, &status) != 0) return;
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  if (fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) rights &= FS_FILE_SET;
  if (fstat(fd, &status) != 0) _exit(FAILED);
  struct landlock_path_beneath_attr rule = {.allowed_access = rights, .parent_fd = fd};
  if (syscall(NR_LANDLOCK_ADD_RULE, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
    _exit(FAILED);
  }
  close(fd);
}

static int is(const char* argument, const char* text) {
  while (*argument && *argument == *text) ++argument, ++text;
  return *argument == *text;
}

int main(int argc, char** argv) {
  prepare_process();
  int split = 1;  // argv[split] is "--"
  while (split < argc && !is(argv[split], "--")) ++split;
  if (split + 1 >= argc) return FAILED;

  // The write-root check, before anything else is asked of the kernel.
  for (int i = 1; i + 1 < split; ++i) {
    if (!is(argv[i], "--root")) continue;
    struct stat status;
    if (stat(argv[i + 1], &status) != 0 || !S_ISDIR(status.st_mode)) return FAILED;
  }

  // The preflight query, then the Landlock step's own.
  if (landlock_abi() < 5 || landlock_abi() < 5) return FAILED;
  struct landlock_ruleset_attr attr = {FS_FULL_SET, NET_TCP_SET, 0};
  int ruleset = (int)syscall(NR_LANDLOCK_CREATE_RULESET, &attr, sizeof attr, 0);
  if (ruleset < 0) return FAILED;
  add_rule(ruleset, "/", FS_READ_SET, 0);
  for (size_t i = 0; i < sizeof DEVICE_PATHS / sizeof DEVICE_PATHS[0]; ++i) {
    add_rule(ruleset, DEVICE_PATHS[i], FS_FULL_SET, 1);
  }
  for (int i = 1; i + 1 < split; ++i) {
    if (is(argv[i], "--root")) add_rule(ruleset, argv[i + 1], FS_FULL_SET, 0);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FAILED;
  if (syscall(NR_LANDLOCK_RESTRICT_SELF, ruleset, 0) != 0) return FAILED;
  close(ruleset);

  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FAILED;
  struct sock_fprog program = {sizeof FILTER / sizeof FILTER[0], (struct sock_filter*)FILTER};
  if (syscall(NR_SECCOMP, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return FAILED;

  signal(SIGPIPE, SIG_DFL);
  extern char** environ;
  execve(argv[split + 1], argv + split + 1, environ);
  return FAILED;
}
