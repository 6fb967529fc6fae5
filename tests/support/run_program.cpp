// SPDX-License-Identifier: Apache-2.0
#include "support/run_program.h"

#include <unistd.h>

extern char** environ;

namespace qls::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  result.reserve(strings.size() + 1);
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

RunOutcome run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  if (options.environment) env = *options.environment;
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  return run_in_child(
      [&] {
        if (options.in_child) options.in_child();
        ::execve(arg_pointers[0], arg_pointers.data(),
                 options.environment ? env_pointers.data() : environ);
        return 255;
      },
      options.input);
}

RunOutcome run_launcher(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{launcher_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

std::string launcher_path() { return QLS_LAUNCHER_PATH; }

std::string test_tool_path(const std::string& name) {
  return std::string(QLS_TEST_TOOLS_DIR) + "/" + name;
}

std::vector<std::string> run_args(const std::string& mode, const std::vector<std::string>& roots,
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

std::string lines(std::initializer_list<std::string> each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

}  // namespace qls::testing
