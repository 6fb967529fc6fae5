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
// run.
//
// What it asks of the kernel comes from the launcher's build: floor_policy.h,
// which bench/floor_policy.cpp prints, holds the launcher's compiled filter,
// its Landlock call numbers, and for each ABI version the ruleset and the
// rights of each rule that the launcher's Landlock step asks for. So both
// install the same ruleset and the same filter on every kernel.
//
// Built as floor_seed (FLOOR_SEED_RULE_SET defined), it installs the seed's
// rule set instead of the refusal table: the difference between the two is
// what the table itself costs a launch.
//
// The launcher's overhead over this program is what its own code costs; this
// program's overhead over running the command directly is what the kernel
// work and the extra exec cost. Any failure ends it with status 120.
//
//   cmake --build --preset release --target floor
//   build/release/bench/floor --mode read-only -- /bin/true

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

#include "floor_policy.h"

enum { FAILED = 120 };

struct landlock_ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};
_Static_assert(sizeof(struct landlock_ruleset_attr) == FLOOR_RULESET_ATTR_SIZE, "kernel layout");

struct __attribute__((packed)) landlock_path_beneath_attr {
  uint64_t allowed_access;
  int32_t parent_fd;
};
_Static_assert(sizeof(struct landlock_path_beneath_attr) == FLOOR_PATH_BENEATH_ATTR_SIZE,
               "kernel layout");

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

// The kernel's Landlock ABI version, as the launcher reads it: a later one
// than the launcher knows counts as the last it knows.
static int landlock_abi(void) {
  long abi =
      syscall(FLOOR_NR_LANDLOCK_CREATE_RULESET, NULL, 0, FLOOR_LANDLOCK_CREATE_RULESET_VERSION);
  if (abi <= 0) return 0;
  return abi > FLOOR_ABI_LAST_KNOWN ? FLOOR_ABI_LAST_KNOWN : (int)abi;
}

// stat (devices only), open O_PATH, fstat twice, add the rule (unless it
// keeps no right), close.
static void add_rule(int ruleset, const char* path, uint64_t rights, int stat_first) {
  struct stat status;
  if (stat_first && stat(path, &status) != 0) return;
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  if (fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) rights &= FLOOR_FILE_ACCESS;
  if (fstat(fd, &status) != 0) _exit(FAILED);
  if (!S_ISDIR(status.st_mode)) rights &= FLOOR_FILE_ACCESS;
  if (rights != 0) {
    struct landlock_path_beneath_attr rule = {.allowed_access = rights, .parent_fd = fd};
    if (syscall(FLOOR_NR_LANDLOCK_ADD_RULE, ruleset, FLOOR_LANDLOCK_RULE_PATH_BENEATH, &rule, 0) !=
        0) {
      _exit(FAILED);
    }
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
  if (landlock_abi() == 0) return FAILED;
  const int abi = landlock_abi();
  struct landlock_ruleset_attr attr = {FLOOR_RULESET[abi][0], FLOOR_RULESET[abi][1],
                                       FLOOR_RULESET[abi][2]};
  if (attr.handled_access_fs == 0) return FAILED;
  int ruleset = (int)syscall(FLOOR_NR_LANDLOCK_CREATE_RULESET, &attr, sizeof attr, 0);
  if (ruleset < 0) return FAILED;
  for (size_t i = 0; i < sizeof FLOOR_RULES / sizeof FLOOR_RULES[0]; ++i) {
    add_rule(ruleset, FLOOR_RULES[i].path, FLOOR_RULES[i].allowed_access[abi],
             FLOOR_RULES[i].stat_first);
  }
  for (int i = 1; i + 1 < split; ++i) {
    if (is(argv[i], "--root")) add_rule(ruleset, argv[i + 1], FLOOR_ROOT_ACCESS[abi], 0);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FAILED;
  if (syscall(FLOOR_NR_LANDLOCK_RESTRICT_SELF, ruleset, 0) != 0) return FAILED;
  close(ruleset);

  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FAILED;
  struct sock_fprog program = {sizeof FLOOR_FILTER / sizeof FLOOR_FILTER[0],
                               (struct sock_filter*)FLOOR_FILTER};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return FAILED;

  signal(SIGPIPE, SIG_DFL);
  extern char** environ;
  execve(argv[split + 1], argv + split + 1, environ);
  return FAILED;
}
