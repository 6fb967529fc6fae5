// SPDX-License-Identifier: Apache-2.0
// Running a program (usually the built launcher) as a child process and
// collecting what it wrote and how it ended.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qls::testing {

struct RunOptions {
  std::optional<std::vector<std::string>> environment;  // inherited when absent
  std::string input;                                    // written to standard input
  // Runs in the child after the pipes are in place, just before execve:
  // change limits, close descriptors, block signals and so on.
  std::function<void()> in_child;
};

// Runs argv[0] (a path; no search) with `argv` and waits for it. A child
// that cannot exec leaves with status 255.
RunOutcome run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The launcher under test, followed by `args`.
RunOutcome run_launcher(const std::vector<std::string>& args, const RunOptions& options = {});

// Paths of the built launcher and of the test tools next to it.
std::string launcher_path();
std::string test_tool_path(const std::string& name);

inline std::string inspect_path() { return test_tool_path("inspect"); }

// The launcher's arguments for a run of `command` with `mode` and `roots`.
std::vector<std::string> run_args(const std::string& mode, const std::vector<std::string>& roots,
                                  const std::vector<std::string>& command);

// The lines, each ended by a line feed, as a program prints them.
std::string lines(std::initializer_list<std::string> each);

}  // namespace qls::testing
