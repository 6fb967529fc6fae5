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
// AF_UNIX, the refused calls, ioctl requests and syslog actions get EPERM
// (clone3 ENOSYS);
// the rest is allowed. When the launcher's filter changes, print its
// program from build_syscall_filter() and paste it here; a unit test
// fails until the two agree.
static const struct sock_filter FILTER[] = {
    {0x20, 0, 0, 0x00000004},
    {0x15, 1, 0, 0xc000003e},
    {0x05, 0, 0, 0x00000100},
    {0x20, 0, 0, 0x00000000},
    {0x35, 254, 0, 0x40000000},
    {0x35, 28, 0, 0x000000f6},
    {0x35, 13, 0, 0x000000a9},
    {0x35, 6, 0, 0x0000009f},
    {0x35, 2, 0, 0x00000048},
    {0x15, 52, 0, 0x00000010},
    {0x15, 206, 246, 0x00000029},
    {0x15, 207, 0, 0x00000048},
    {0x15, 208, 0, 0x00000067},
    {0x15, 214, 243, 0x0000008d},
    {0x35, 2, 0, 0x000000a4},
    {0x15, 242, 0, 0x0000009f},
    {0x15, 241, 240, 0x000000a3},
    {0x15, 240, 0, 0x000000a4},
    {0x15, 239, 0, 0x000000a7},
    {0x15, 238, 237, 0x000000a8},
    {0x35, 6, 0, 0x000000af},
    {0x35, 2, 0, 0x000000ab},
    {0x15, 235, 0, 0x000000a9},
    {0x15, 234, 233, 0x000000aa},
    {0x15, 233, 0, 0x000000ab},
    {0x15, 232, 0, 0x000000ac},
    {0x15, 231, 230, 0x000000ad},
    {0x35, 3, 0, 0x000000e3},
    {0x15, 229, 0, 0x000000af},
    {0x15, 228, 0, 0x000000b0},
    {0x15, 227, 226, 0x000000b3},
    {0x15, 226, 0, 0x000000e3},
    {0x15, 225, 0, 0x000000f0},
    {0x15, 224, 223, 0x000000f1},
    {0x35, 13, 0, 0x00000140},
    {0x35, 6, 0, 0x0000012c},
    {0x35, 2, 0, 0x000000fa},
    {0x15, 220, 0, 0x000000f6},
    {0x15, 193, 218, 0x000000f9},
    {0x15, 196, 0, 0x000000fa},
    {0x15, 197, 0, 0x000000fb},
    {0x15, 200, 215, 0x0000012a},
    {0x35, 2, 0, 0x00000131},
    {0x15, 214, 0, 0x0000012c},
    {0x15, 202, 212, 0x0000012e},
    {0x15, 212, 0, 0x00000131},
    {0x15, 211, 0, 0x00000139},
    {0x15, 205, 209, 0x0000013c},
    {0x35, 6, 0, 0x000001b1},
    {0x35, 2, 0, 0x000001a9},
    {0x15, 207, 0, 0x00000140},
    {0x15, 206, 205, 0x00000141},
    {0x15, 205, 0, 0x000001a9},
    {0x15, 204, 0, 0x000001aa},
    {0x15, 203, 202, 0x000001ab},
    {0x35, 3, 0, 0x000001ba},
    {0x15, 201, 0, 0x000001b1},
    {0x15, 198, 0, 0x000001b3},
    {0x15, 199, 198, 0x000001b8},
    {0x15, 198, 0, 0x000001ba},
    {0x15, 197, 0, 0x000001bb},
    {0x15, 196, 195, 0x000001d3},
    {0x20, 0, 0, 0x00000018},
    {0x15, 194, 0, 0x00005412},
    {0x15, 193, 0, 0x0000541c},
    {0x15, 192, 0, 0x0000541d},
    {0x15, 19, 0, 0x00004b31},
    {0x15, 18, 0, 0x00004b33},
    {0x15, 17, 0, 0x00004b3b},
    {0x15, 16, 0, 0x00004b40},
    {0x15, 15, 0, 0x00004b44},
    {0x15, 14, 0, 0x00004b46},
    {0x15, 13, 0, 0x00004b48},
    {0x15, 12, 0, 0x00004b4a},
    {0x15, 11, 0, 0x00004b4c},
    {0x15, 10, 0, 0x00004b60},
    {0x15, 9, 0, 0x00004b62},
    {0x15, 8, 0, 0x00004b64},
    {0x15, 7, 0, 0x00004b66},
    {0x15, 6, 0, 0x00004b69},
    {0x15, 5, 0, 0x00004b6b},
    {0x15, 4, 0, 0x00004b70},
    {0x15, 3, 0, 0x00004bfa},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xffffff00},
    {0x15, 172, 0, 0x00004b00},
    {0x20, 0, 0, 0x00000018},
    {0x15, 170, 0, 0x00005602},
    {0x15, 169, 0, 0x00005606},
    {0x15, 168, 0, 0x00005608},
    {0x15, 167, 0, 0x00005609},
    {0x15, 166, 0, 0x0000560a},
    {0x15, 165, 0, 0x0000560b},
    {0x15, 164, 0, 0x0000560c},
    {0x15, 163, 0, 0x0000560f},
    {0x15, 162, 0, 0xc0045877},
    {0x15, 161, 0, 0xc0045878},
    {0x15, 160, 0, 0xc0185879},
    {0x15, 159, 0, 0x8004587d},
    {0x15, 158, 0, 0x4010586e},
    {0x15, 157, 0, 0x4008586f},
    {0x15, 156, 0, 0x40105870},
    {0x15, 155, 0, 0x80105872},
    {0x15, 154, 0, 0x40085874},
    {0x15, 153, 0, 0x40085875},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xc000ffff},
    {0x15, 150, 0, 0x4000587b},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xc000ffff},
    {0x15, 147, 0, 0xc000583c},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xc000ffff},
    {0x15, 144, 0, 0xc0005840},
    {0x20, 0, 0, 0x00000018},
    {0x15, 142, 0, 0x40086607},
    {0x15, 141, 0, 0x40286608},
    {0x15, 140, 0, 0x40086610},
    {0x15, 139, 0, 0x00006611},
    {0x15, 138, 0, 0x4004662b},
    {0x15, 137, 0, 0x4008662c},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xc000ffff},
    {0x15, 134, 0, 0x4000662e},
    {0x20, 0, 0, 0x00000018},
    {0x15, 132, 0, 0xc0406618},
    {0x15, 131, 0, 0xc0406619},
    {0x15, 130, 0, 0xc0506617},
    {0x15, 129, 0, 0x40106614},
    {0x15, 128, 0, 0x40806685},
    {0x15, 127, 0, 0x50009401},
    {0x15, 126, 0, 0x50009403},
    {0x15, 125, 0, 0x50009404},
    {0x15, 124, 0, 0x50009405},
    {0x15, 123, 0, 0x5000940a},
    {0x15, 122, 0, 0x5000940b},
    {0x15, 121, 0, 0x5000940c},
    {0x15, 120, 0, 0x5000940e},
    {0x15, 119, 0, 0x5000940f},
    {0x15, 118, 0, 0x40089413},
    {0x15, 117, 0, 0x50009417},
    {0x15, 116, 0, 0x50009418},
    {0x15, 115, 0, 0x4008941a},
    {0x15, 114, 0, 0xc400941b},
    {0x15, 113, 0, 0x0000941c},
    {0x15, 112, 0, 0xc4009420},
    {0x15, 111, 0, 0x40049421},
    {0x15, 110, 0, 0xc0c89425},
    {0x15, 109, 0, 0xc0109428},
    {0x15, 108, 0, 0x40189429},
    {0x15, 107, 0, 0x4010942a},
    {0x15, 106, 0, 0x8030942b},
    {0x15, 105, 0, 0x4040942c},
    {0x15, 104, 0, 0xca289435},
    {0x15, 103, 0, 0x40309439},
    {0x15, 102, 0, 0x5000943a},
    {0x15, 101, 0, 0x5000943f},
    {0x15, 100, 0, 0x4004f506},
    {0x15, 99, 0, 0x0000f507},
    {0x15, 98, 0, 0x4008f50a},
    {0x15, 97, 0, 0x4018f50b},
    {0x15, 96, 0, 0x4008f510},
    {0x15, 95, 0, 0x41009432},
    {0x15, 94, 0, 0x0000890b},
    {0x15, 93, 0, 0x0000890c},
    {0x15, 92, 0, 0x0000890d},
    {0x15, 91, 0, 0x00008911},
    {0x15, 90, 0, 0x00008914},
    {0x15, 89, 0, 0x00008916},
    {0x15, 88, 0, 0x00008918},
    {0x15, 87, 0, 0x0000891a},
    {0x15, 86, 0, 0x0000891c},
    {0x15, 85, 0, 0x0000891e},
    {0x15, 84, 0, 0x00008920},
    {0x15, 83, 0, 0x00008922},
    {0x15, 82, 0, 0x00008923},
    {0x15, 81, 0, 0x00008924},
    {0x15, 80, 0, 0x00008926},
    {0x15, 79, 0, 0x00008930},
    {0x15, 78, 0, 0x00008931},
    {0x15, 77, 0, 0x00008932},
    {0x15, 76, 0, 0x00008934},
    {0x15, 75, 0, 0x00008936},
    {0x15, 74, 0, 0x00008937},
    {0x15, 73, 0, 0x00008940},
    {0x15, 72, 0, 0x00008941},
    {0x15, 71, 0, 0x00008943},
    {0x15, 70, 0, 0x00008946},
    {0x15, 69, 0, 0x00008949},
    {0x15, 68, 0, 0x0000894a},
    {0x15, 67, 0, 0x00008953},
    {0x15, 66, 0, 0x00008955},
    {0x15, 65, 0, 0x00008960},
    {0x15, 64, 0, 0x00008962},
    {0x15, 63, 0, 0x00008971},
    {0x15, 62, 0, 0x00008980},
    {0x15, 61, 0, 0x00008981},
    {0x15, 60, 0, 0x00008982},
    {0x15, 59, 0, 0x00008983},
    {0x15, 58, 0, 0x00008990},
    {0x15, 57, 0, 0x00008991},
    {0x15, 56, 0, 0x00008992},
    {0x15, 55, 0, 0x00008995},
    {0x15, 54, 0, 0x000089a0},
    {0x15, 53, 0, 0x000089a1},
    {0x15, 52, 0, 0x000089a2},
    {0x15, 51, 0, 0x000089a3},
    {0x15, 50, 0, 0x000089b0},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xfffffff0},
    {0x15, 47, 0, 0x000089e0},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xfffffff0},
    {0x15, 44, 0, 0x000089f0},
    {0x20, 0, 0, 0x00000018},
    {0x54, 0, 0, 0xffffff01},
    {0x15, 41, 40, 0x00008b00},
    {0x20, 0, 0, 0x00000010},
    {0x15, 38, 39, 0x00000001},
    {0x20, 0, 0, 0x00000018},
    {0x15, 37, 36, 0x00000400},
    {0x20, 0, 0, 0x00000010},
    {0x15, 35, 0, 0x00000002},
    {0x15, 34, 0, 0x00000004},
    {0x15, 33, 0, 0x00000005},
    {0x15, 32, 0, 0x00000006},
    {0x15, 31, 0, 0x00000007},
    {0x15, 30, 29, 0x00000008},
    {0x20, 0, 0, 0x00000010},
    {0x15, 0, 28, 0x00000000},
    {0x20, 0, 0, 0x00000018},
    {0x15, 25, 26, 0x00000000},
    {0x20, 0, 0, 0x00000020},
    {0x15, 0, 24, 0x00000000},
    {0x20, 0, 0, 0x00000024},
    {0x15, 21, 22, 0x00000000},
    {0x20, 0, 0, 0x00000010},
    {0x15, 20, 19, 0x00000012},
    {0x20, 0, 0, 0x00000010},
    {0x15, 0, 18, 0x00000001},
    {0x20, 0, 0, 0x00000018},
    {0x15, 15, 16, 0x00000000},
    {0x20, 0, 0, 0x00000018},
    {0x15, 14, 0, 0xffffffff},
    {0x20, 0, 0, 0x00000030},
    {0x54, 0, 0, 0x00000004},
    {0x15, 11, 10, 0x00000004},
    {0x20, 0, 0, 0x00000010},
    {0x15, 8, 0, 0x00000000},
    {0x20, 0, 0, 0x00000020},
    {0x15, 0, 7, 0x00000000},
    {0x20, 0, 0, 0x00000024},
    {0x15, 4, 5, 0x00000000},
    {0x20, 0, 0, 0x00000030},
    {0x54, 0, 0, 0x00000004},
    {0x15, 2, 1, 0x00000004},
    {0x06, 0, 0, 0x00050026},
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
