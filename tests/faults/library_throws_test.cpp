// SPDX-License-Identifier: Apache-2.0
// A throw from the C++ library in the static launcher ends as the launcher's
// internal error, and exhausted memory as its allocation report; both by
// SIGABRT, and by SIGABRT still when the report cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support/run_program.h"

namespace qls::testing {
namespace {

// More than any address space can give.
constexpr char HUGE_SIZE[] = "70368744177664";

TEST(LibraryThrows, EachEndsAsItsReportAndAborts) {
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const Case cases[] = {
      {{"length_error"}, "quorlix-linux-sandbox: internal error: uncaught std::length_error\n"},
      {{"out_of_range", "3"},
       "quorlix-linux-sandbox: internal error: uncaught std::out_of_range\n"},
      {{"throw"}, "quorlix-linux-sandbox: internal error: an exception was thrown\n"},
      {{"allocate", HUGE_SIZE},
       std::string("memory allocation of ") + HUGE_SIZE + " bytes failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> argv{QLS_LIBRARY_THROWS_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunOutcome run = run_program(argv);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(run.signal, SIGABRT) << ending(run);

    // A report that cannot be written changes nothing about the ending: the
    // abort signal is what tells the caller that the launcher is at fault.
    RunOptions full;
    full.in_child = [] {
      const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(252);
    };
    const RunOutcome unwritten = run_program(argv, full);
    EXPECT_EQ(unwritten.signal, SIGABRT)
        << "with standard error on /dev/full: " << ending(unwritten);
  }
}

}  // namespace
}  // namespace qls::testing
