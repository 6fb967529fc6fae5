// SPDX-License-Identifier: Apache-2.0
// The one way the tests run something in a child process: fork, run a
// body there, and either collect what it wrote and how it ended
// (run_in_child), or keep it running beside the test (Child). Kernel tests
// confine such a child and never the test runner; binary tests run the
// launcher in one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qls::testing {

// A child process running beside the test, which leaves with _exit(body()),
// or with 255 when the body throws.
// Its standard streams are the test's. Killed with SIGKILL and reaped when
// its owner goes, unless it has ended and been waited for by then.
class Child {
 public:
  // Forks and runs `body` in the child. Throws std::runtime_error when the
  // child cannot be started.
  explicit Child(const std::function<int()>& body);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Waits for its next change and returns the wait status: its end (again,
  // once it has ended), or a stop while it is traced. Throws
  // std::runtime_error when it cannot be waited for.
  int wait();
  // Its wait status once it has ended, waiting up to `limit`; nothing while
  // it is still running then.
  std::optional<int> ended_within(std::chrono::milliseconds limit);

 private:
  pid_t pid_;
  std::optional<int> end_;  // the wait status of its end, once reaped
};

struct RunOutcome {
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  int exit_status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
};

// Runs `body` in a forked child whose standard input reads `input` (then its
// end) and whose standard output and error are collected; the child leaves
// with _exit(body()). Waits for the child, on every path. Throws
// std::runtime_error when the child cannot be started or waited for.
RunOutcome run_in_child(const std::function<int()>& body, std::string_view input = {});

// Ends this process the way a child whose wait status is `status` ended:
// with its exit status, or by its signal (at its default action and
// unblocked); with 128 + the signal's number when that signal does not end
// a process.
[[noreturn]] void end_like(int status);

// For a body that looks for faults: writes `findings` to standard error and
// returns the exit code that says whether there were any (0: none, 1: some).
int report_findings(std::string_view findings);

// How a run ended, as one word for tables and messages: "exit N" or the
// signal's name.
std::string ending(const RunOutcome& outcome);

}  // namespace qls::testing
