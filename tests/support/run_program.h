// SPDX-License-Identifier: Apache-2.0
// Running a program (usually the built launcher) as a child process and
// collecting what it wrote and how it ended.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qls::testing {

struct RunOutcome {
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
  int exit_status = -1; // the exit status, or -1 when a signal ended it
  int signal = 0;       // the signal that ended it, or 0
};

struct RunOptions {
  std::optional<std::vector<std::string>> environment;  // inherited when absent
  std::string input;                                    // written to standard input
  // Runs in the child after the pipes are in place, just before execve:
  // change limits, close descriptors, block signals and so on.
  std::function<void()> in_child;
};

// Runs argv[0] (a path; no search) with `argv` and waits for it.
RunOutcome run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The launcher under test, followed by `args`.
RunOutcome run_launcher(const std::vector<std::string>& args, const RunOptions& options = {});

// Paths of the built launcher and of the test tools next to it.
std::string launcher_path();
std::string test_tool_path(const std::string& name);

}  // namespace qls::testing
