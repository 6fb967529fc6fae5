// SPDX-License-Identifier: Apache-2.0
#include "support/run_program.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>

#include "support/unprivileged.h"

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

// Whether the user nobody may execute `path`, asked of the kernel in a child
// that has become nobody.
bool nobody_can_execute(const std::string& path) {
  Child child([&] { return become_nobody() && ::access(path.c_str(), X_OK) == 0 ? 0 : 1; });
  const int status = child.wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program's arguments and environment as execve takes them, made before
// the fork.
class Exec {
 public:
  Exec(std::vector<std::string> argv, const RunOptions& options)
      : args_(std::move(argv)),
        env_(options.environment.value_or(std::vector<std::string>{})),
        arg_pointers_(pointers(args_)),
        env_pointers_(pointers(env_)),
        options_(options) {}
  // The pointers point into its own strings.
  Exec(const Exec&) = delete;
  Exec& operator=(const Exec&) = delete;

  // In the child: the caller's changes, then the program. A program that
  // cannot be executed says why on standard error, so that an unexpected
  // outcome shows why nothing ran (a path the child's user cannot reach, say).
  int operator()() const {
    if (options_.in_child) options_.in_child();
    ::execve(arg_pointers_[0], arg_pointers_.data(),
             options_.environment ? env_pointers_.data() : environ);
    const int error = errno;
    const std::string message =
        "run_program: cannot execute " + args_[0] + ": " + std::strerror(error) + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    return 255;
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> arg_pointers_;
  std::vector<char*> env_pointers_;
  const RunOptions& options_;
};

// The staged copies of one test process, taken away when it ends (and only
// by it, not by a forked child that happens to exit normally).
class StagingArea {
 public:
  StagingArea() = default;
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;
  ~StagingArea() {
    if (dir_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The copy of `program`, made on first use; throws with the reason when
  // nobody could not run it either.
  std::string copy_of(const std::string& program) {
    if (const auto found = copies_.find(program); found != copies_.end()) return found->second;
    if (dir_.empty()) make_dir();
    std::string copy = dir_ + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    if (::chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + copy);
    if (!nobody_can_execute(copy)) throw std::runtime_error("nobody cannot run the copy " + copy);
    copies_[program] = copy;
    return copy;
  }

 private:
  void make_dir() {
    std::string name = std::filesystem::temp_directory_path().string() + "/qls-staged-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("cannot make " + name + ": " + std::strerror(errno));
    }
    dir_ = name;
    owner_ = ::getpid();
    if (::chmod(dir_.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + dir_);
  }

  std::string dir_;
  pid_t owner_ = 0;
  std::map<std::string, std::string> copies_;
};

}  // namespace

std::string runnable_by_everyone(const std::string& program) {
  static StagingArea staged;
  static std::map<std::string, std::string> answers;
  if (const auto found = answers.find(program); found != answers.end()) return found->second;
  std::string runnable = program;
  // Only root can run a child as nobody; for anyone else nothing changes.
  if (::geteuid() == 0 && !nobody_can_execute(program)) {
    try {
      runnable = staged.copy_of(program);
    } catch (const std::exception& failure) {
      std::cerr << "run_program: the user nobody cannot run " << program
                << " (a folder on its way is closed to others), and it cannot be staged where "
                   "nobody can: "
                << failure.what() << "; every run as nobody will fail\n";
    }
  }
  answers[program] = runnable;
  return runnable;
}

RunOutcome run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  const Exec exec(argv, options);
  return run_in_child(std::cref(exec), options.input);
}

Child start_program(const std::vector<std::string>& argv, const RunOptions& options) {
  const Exec exec(argv, options);
  return Child(std::cref(exec));
}

RunOutcome run_launcher(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{launcher_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

std::string launcher_path() { return runnable_by_everyone(QLS_LAUNCHER_PATH); }

std::string test_tool_path(const std::string& name) {
  return runnable_by_everyone(std::string(QLS_TEST_TOOLS_DIR) + "/" + name);
}

std::vector<std::string> run_args(const std::string& mode, const std::vector<std::string>& roots,
                                  const std::vector<std::string>& command) {
  std::vector<std::string> args{"--mode", mode};
  for (const std::string& root : roots) {
    args.emplace_back("--root");
    args.push_back(root);
  }
  args.emplace_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::string lines(std::initializer_list<std::string> each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

}  // namespace qls::testing
