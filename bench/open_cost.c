// SPDX-License-Identifier: Apache-2.0
// What Landlock adds to each open of a file: an open and a close in the
// command's own loop, to be run unconfined, under the launcher, or with a
// Landlock ruleset of its own that handles only the right to truncate:
//
//   open_cost [--truncate-only] [ITERATIONS] [PATH]
//   quorlix-linux-sandbox --mode read-only -- open_cost [ITERATIONS] [PATH]
//   open_cost --truncate-only -- COMMAND [ARG]...
//
// PATH (default /etc/passwd) is opened for reading ITERATIONS times
// (default 100000) in each of seven rounds; it prints the median of the
// rounds' nanoseconds per open and close. With --truncate-only it first
// restricts itself with a ruleset that handles LANDLOCK_ACCESS_FS_TRUNCATE
// and nothing else, and adds no rule: no open it makes is refused, but the
// kernel still walks the path at each open to decide whether the file may
// be truncated through it. Given a command after "--", it restricts itself
// so and then runs the command (a path; no PATH search) instead, for a
// whole workload's price of that walk.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "loop_timing.h"

enum { ROUNDS = 7 };

// The kernel's record and right, by their documented values.
struct landlock_ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};
_Static_assert(sizeof(struct landlock_ruleset_attr) == 24, "kernel layout");
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#define NR_LANDLOCK_CREATE_RULESET 444
#define NR_LANDLOCK_RESTRICT_SELF 446

static int restrict_to_truncation(void) {
  // The first 8 bytes of the record are all that ABI 3 knows of.
  const struct landlock_ruleset_attr attr = {.handled_access_fs = LANDLOCK_ACCESS_FS_TRUNCATE};
  const long ruleset = syscall(NR_LANDLOCK_CREATE_RULESET, &attr, sizeof attr.handled_access_fs, 0);
  if (ruleset < 0) return -1;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  if (syscall(NR_LANDLOCK_RESTRICT_SELF, ruleset, 0) != 0) return -1;
  return close((int)ruleset);
}

int main(int argc, char** argv) {
  int first = 1;
  const int truncate_only = argc > 1 && strcmp(argv[1], "--truncate-only") == 0;
  if (truncate_only) ++first;
  if (truncate_only && argc > first + 1 && strcmp(argv[first], "--") == 0) {
    if (restrict_to_truncation() != 0) {
      perror("open_cost: Landlock");
      return 1;
    }
    extern char** environ;
    execve(argv[first + 1], argv + first + 1, environ);
    perror(argv[first + 1]);
    return 1;
  }
  const long iterations = argc > first ? atol(argv[first]) : 100000;
  const char* path = argc > first + 1 ? argv[first + 1] : "/etc/passwd";
  if (iterations < 1 || argc > first + 2) {
    fprintf(stderr,
            "usage: open_cost [--truncate-only] [ITERATIONS] [PATH]\n"
            "       open_cost --truncate-only -- COMMAND [ARG]...\n");
    return 2;
  }
  if (truncate_only && restrict_to_truncation() != 0) {
    perror("open_cost: Landlock");
    return 1;
  }
  double per_open[ROUNDS];
  for (int round = 0; round < ROUNDS; ++round) {
    const int64_t start = now_ns();
    for (long i = 0; i < iterations; ++i) {
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        perror(path);
        return 1;
      }
      close(fd);
    }
    per_open[round] = (double)(now_ns() - start) / (double)iterations;
  }
  qsort(per_open, ROUNDS, sizeof per_open[0], by_value);
  printf("%s: %.1f ns per open and close (median of %d rounds of %ld)\n", path,
         per_open[ROUNDS / 2], ROUNDS, iterations);
  return 0;
}
