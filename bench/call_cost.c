// SPDX-License-Identifier: Apache-2.0
// What the filter adds to each of a command's own calls: a loop of the
// calls a terminal program and a build make, timed in the command's own
// process, so that it can run unconfined, under the launcher, or under the
// floor programs:
//
//   call_cost [ITERATIONS]
//   quorlix-linux-sandbox --mode read-only -- call_cost [ITERATIONS]
//
// Each call is made ITERATIONS times (default 200000) in each of seven
// rounds, the rounds interleaved over the calls; it prints the median of
// the rounds' nanoseconds per call. Calls without argument rows (getppid)
// are answered from the kernel's cache of constant answers and never run
// the filter; calls with rows (ioctl, fcntl, prlimit64) run it every time.
// Failing calls are measured too: the filter runs before the kernel looks
// at the arguments.
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "loop_timing.h"

enum { ROUNDS = 7 };

static int terminal = -1;  // a pseudo-terminal's other end
static int file = -1;      // a regular file, opened for reading

static long call_getppid(void) { return syscall(SYS_getppid); }
static long call_tcgets(void) {
  struct termios t;
  return ioctl(terminal, TCGETS, &t);
}
static long call_tiocgwinsz(void) {
  struct winsize w;
  return ioctl(terminal, TIOCGWINSZ, &w);
}
static long call_tiocgpgrp(void) {
  pid_t group;
  return ioctl(terminal, TIOCGPGRP, &group);
}
static long call_fionread(void) {
  int count;
  return ioctl(terminal, FIONREAD, &count);
}
static long call_fioclex(void) { return ioctl(file, FIOCLEX); }
static long call_ficlone(void) { return ioctl(file, FICLONE, file); }
static long call_getflags(void) {
  int flags;
  return ioctl(file, FS_IOC_GETFLAGS, &flags);
}
static long call_f_getfl(void) { return fcntl(file, F_GETFL); }
static long call_prlimit_read(void) {
  struct rlimit limit;
  return syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, NULL, &limit);
}

struct call {
  const char* name;
  long (*make)(void);
};

static const struct call CALLS[] = {
    {"getppid", call_getppid},
    {"ioctl(TCGETS), a terminal", call_tcgets},
    {"ioctl(TIOCGWINSZ), a terminal", call_tiocgwinsz},
    {"ioctl(TIOCGPGRP), a terminal", call_tiocgpgrp},
    {"ioctl(FIONREAD), a terminal", call_fionread},
    {"ioctl(FIOCLEX), a file", call_fioclex},
    {"ioctl(FS_IOC_GETFLAGS), a file", call_getflags},
    {"ioctl(FICLONE), a file onto itself", call_ficlone},
    {"fcntl(F_GETFL)", call_f_getfl},
    {"prlimit64, reading", call_prlimit_read},
};
enum { CALL_COUNT = sizeof CALLS / sizeof CALLS[0] };

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? atol(argv[1]) : 200000;
  if (iterations < 1) {
    fprintf(stderr, "usage: call_cost [ITERATIONS]\n");
    return 2;
  }
  // Both can be opened in a read-only run.
  terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  file = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (terminal < 0 || file < 0) {
    perror("call_cost");
    return 1;
  }
  double per_call[CALL_COUNT][ROUNDS];
  for (int round = 0; round < ROUNDS; ++round) {
    for (int c = 0; c < CALL_COUNT; ++c) {
      const int64_t start = now_ns();
      for (long i = 0; i < iterations; ++i) CALLS[c].make();
      per_call[c][round] = (double)(now_ns() - start) / (double)iterations;
    }
  }
  printf("| call | ns per call, median of %d rounds of %ld |\n|---|---:|\n", ROUNDS, iterations);
  for (int c = 0; c < CALL_COUNT; ++c) {
    qsort(per_call[c], ROUNDS, sizeof per_call[c][0], by_value);
    printf("| %s | %.1f |\n", CALLS[c].name, per_call[c][ROUNDS / 2]);
  }
  return 0;
}
