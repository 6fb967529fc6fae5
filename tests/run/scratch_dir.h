// SPDX-License-Identifier: Apache-2.0
// The small helpers the run tests share.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {

// The lines, each ended by a line feed, as a program prints them.
inline std::string lines(std::initializer_list<std::string> each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

inline std::string inspect_path() { return test_tool_path("inspect"); }

// The launcher's arguments for a run of `command` with `mode` and `roots`.
inline std::vector<std::string> run_args(const std::string& mode,
                                         const std::vector<std::string>& roots,
                                         const std::vector<std::string>& command) {
  std::vector<std::string> args{"--mode", mode};
  for (const std::string& root : roots) {
    args.push_back("--root");
    args.push_back(root);
  }
  args.push_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace qls::testing
