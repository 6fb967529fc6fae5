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
// that cannot exec leaves with status 255, after "run_program: cannot
// execute PATH: ERROR" on its standard error.
RunOutcome run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv[0] as run_program does, with the test's own standard streams
// (options.input is not used), and leaves it running.
Child start_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The launcher under test, followed by `args`.
RunOutcome run_launcher(const std::vector<std::string>& args, const RunOptions& options = {});

// Paths of the built launcher and of the test tools, at which every user can
// run them (see runnable_by_everyone).
std::string launcher_path();
std::string test_tool_path(const std::string& name);

// A path at which the user "nobody" can run `program` too: the program's own
// when nobody may reach it there, or else a copy staged once per test
// process in a directory of the temporary directory that only root may
// change (the copy is root's, mode 0755), removed at exit. A build tree
// beneath a folder that others cannot enter (a home folder of mode 0700) is
// then no obstacle to the runs as nobody. When the copy cannot be made
// either, the program's own path, after a warning on standard error that
// says why.
std::string runnable_by_everyone(const std::string& program);

inline std::string inspect_path() { return test_tool_path("inspect"); }

// The launcher's arguments for a run of `command` with `mode` and `roots`.
std::vector<std::string> run_args(const std::string& mode, const std::vector<std::string>& roots,
                                  const std::vector<std::string>& command);

// The lines, each ended by a line feed, as a program prints them.
std::string lines(std::initializer_list<std::string> each);

}  // namespace qls::testing
