// SPDX-License-Identifier: Apache-2.0
// The one way the tests run something in a child process: fork, give it
// pipes for its standard streams, run a body there, collect what it wrote
// and how it ended. Kernel tests confine such a child and never the test
// runner; binary tests run the launcher in one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qls::testing {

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

// For a body that looks for faults: writes `findings` to standard error and
// returns the exit code that says whether there were any (0: none, 1: some).
int report_findings(std::string_view findings);

// How a run ended, as one word for tables and messages: "exit N" or the
// signal's name.
std::string ending(const RunOutcome& outcome);

}  // namespace qls::testing
