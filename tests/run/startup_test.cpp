// SPDX-License-Identifier: Apache-2.0
// Process start-up as the launcher does it, in forked children: what a
// memory fault ends with after the stack-overflow handler is in place.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "main/startup.h"

namespace qls {
namespace {

struct Ending {
  int signal = 0;
  std::string err;
};

// Runs `body` in a child after prepare_process(), with standard error on a pipe.
Ending in_prepared_child(void (*body)()) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::alarm(10);  // a child that should have ended but hangs fails by SIGALRM
    prepare_process();
    body();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Ending ending;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    ending.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

// Each frame keeps a buffer the compiler cannot drop, so the stack runs out;
// the bound is never reached, but it tells the compiler the recursion ends.
volatile int depth_limit = 1 << 30;
int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth >= depth_limit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer runtime handles these faults itself"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

TEST(Startup, StackOverflowIsReportedAndAborts) {
  SKIP_UNDER_SANITIZER();
  const Ending ending = in_prepared_child([] { (void)recurse(0); });
  EXPECT_EQ(ending.signal, SIGABRT);
  EXPECT_EQ(ending.err, "quorlix-linux-sandbox: stack overflow\n");
}

TEST(Startup, OtherMemoryFaultsKeepTheirOwnSignalAndSayNothing) {
  SKIP_UNDER_SANITIZER();
  const Ending null_read = in_prepared_child([] {
    volatile int* nowhere = nullptr;
    (void)*nowhere;
  });
  EXPECT_EQ(null_read.signal, SIGSEGV);
  EXPECT_EQ(null_read.err, "");

  const Ending sent = in_prepared_child([] {
    ::kill(::getpid(), SIGBUS);
    ::pause();  // a swallowed signal would leave the child waiting here
  });
  EXPECT_EQ(sent.signal, SIGBUS);
  EXPECT_EQ(sent.err, "");
}

}  // namespace
}  // namespace qls
