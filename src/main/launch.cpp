// SPDX-License-Identifier: Apache-2.0
#include "main/launch.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "common/kernel_answer.h"
#include "main/program_search.h"
#include "main/startup.h"

extern char** environ;

namespace qls {
namespace {

// The argument vector as execve wants it: pointers into the command's own
// bytes, which stay alive for as long as a try can be made.
std::vector<char*> argument_vector(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

long launch_command(const std::vector<std::string>& command) {
  std::vector<char*> argv = argument_vector(command);

  // An ignored disposition survives execve; the command gets SIGPIPE's
  // default action back. Nothing else about signals is touched: the mask and
  // every other disposition pass on as received.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  struct sigaction launcher_action {};
  ::sigaction(SIGPIPE, &default_action, &launcher_action);
  // The launcher's stack-overflow handler would reach the command as the
  // default action; whatever the launcher was given goes on instead.
  restore_inherited_fault_actions();

  // Plain execve, not a library search: a file of unknown format must fail
  // the launch rather than be handed to a shell.
  const long launched = search_program(
      command.front(), ::getenv("PATH"),
      [&argv](const char* path) { return kernel_answer(::execve(path, argv.data(), environ)); });

  // The launcher goes on to report the failure, and a reader that has gone
  // away must show as a write error there, not end the process by a signal.
  ::sigaction(SIGPIPE, &launcher_action, nullptr);
  return launched;
}

}  // namespace qls
