// SPDX-License-Identifier: Apache-2.0
// Process start-up as the launcher does it, in forked children: what a
// memory fault ends with after the stack-overflow handler is in place.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "support/child_process.h"

namespace qls {
namespace {

using testing::run_in_child;
using testing::RunOutcome;

// Runs `body` in a child after prepare_process(), with standard error collected.
RunOutcome in_prepared_child(void (*body)()) {
  return run_in_child([body] {
    ::alarm(10);  // a child that should have ended but hangs fails by SIGALRM
    prepare_process();
    body();
    return 0;
  });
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
  const RunOutcome ending = in_prepared_child([] { (void)recurse(0); });
  EXPECT_EQ(ending.signal, SIGABRT);
  EXPECT_EQ(ending.err, "quorlix-linux-sandbox: stack overflow\n");
}

TEST(Startup, OtherMemoryFaultsKeepTheirOwnSignalAndSayNothing) {
  SKIP_UNDER_SANITIZER();
  const RunOutcome null_read = in_prepared_child([] {
    volatile int* nowhere = nullptr;
    // cppcheck-suppress nullPointer ; the fault is the point
    (void)*nowhere;
  });
  EXPECT_EQ(null_read.signal, SIGSEGV);
  EXPECT_EQ(null_read.err, "");

  const RunOutcome sent = in_prepared_child([] {
    ::kill(::getpid(), SIGBUS);
    ::pause();  // a swallowed signal would leave the child waiting here
  });
  EXPECT_EQ(sent.signal, SIGBUS);
  EXPECT_EQ(sent.err, "");
}

}  // namespace
}  // namespace qls
