// SPDX-License-Identifier: Apache-2.0
// Starting the command, as a caller sees it: the report and status of a
// launch that fails, and what a command that starts is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/output.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace qls::testing {
namespace {

constexpr char ENOENT_TEXT[] = "No such file or directory (os error 2)";
constexpr char EACCES_TEXT[] = "Permission denied (os error 13)";
constexpr char ENOEXEC_TEXT[] = "Exec format error (os error 8)";
constexpr char ENAMETOOLONG_TEXT[] = "File name too long (os error 36)";
constexpr char ENOTDIR_TEXT[] = "Not a directory (os error 20)";

std::string cannot_run(const std::string& shown, const std::string& error_text) {
  return "quorlix-linux-sandbox: cannot run " + shown + ": " + error_text + "\n";
}

std::string tools_dir() {
  const std::string inspect = inspect_path();
  return inspect.substr(0, inspect.rfind('/'));
}

// Runs as the unprivileged user "nobody", whom permissions do not wave through.
void run_as_nobody() {
  if (!become_nobody()) ::_exit(254);
}

// Leaves only the standard descriptors open, whatever the test runner had.
void only_standard_descriptors() { ::close_range(3, ~0U, 0); }

TEST(Launch, FailureIsReportedWithTheNameAsWrittenAndItsStatus) {
  ScratchDir dir;
  const std::string marker = dir / "marker";
  // Each of these would leave the marker behind if anything ran it.
  const std::string writes_marker = "echo ran > " + marker + "\n";
  dir.make_dir("empty-a");
  dir.make_dir("empty-b");
  const std::string directory = dir.make_dir("a-directory");
  const std::string not_executable =
      dir.write_file("not-executable", "#!/bin/sh\n" + writes_marker);
  const std::string script = dir.write_file("script", writes_marker, 0755);
  dir.make_dir("search/sub");
  dir.write_file("search/sub/prog", "#!/bin/sh\n" + writes_marker, 0755);
  const std::string long_name(255, 'n');

  struct Case {
    const char* name;
    std::string program;
    std::string path_variable;
    std::string shown;
    const char* error_text;
    int status;
  };
  const Case cases[] = {
      {"missing path", "/nonexistent/prog", "/usr/bin", "/nonexistent/prog", ENOENT_TEXT, 127},
      // Found as far as a file that is not a directory: not "not found".
      {"a path through a file", "/etc/passwd/x", "/usr/bin", "/etc/passwd/x", ENOTDIR_TEXT, 126},
      {"name not UTF-8", "/nonexistent/\xFF", "/usr/bin", "/nonexistent/\xEF\xBF\xBD", ENOENT_TEXT,
       127},
      {"bare name on no PATH directory", "qls-absent", dir / "empty-a:" + dir / "empty-b",
       "qls-absent", ENOENT_TEXT, 127},
      {"a directory", directory, "/usr/bin", directory, EACCES_TEXT, 126},
      {"a file without the execute bit", not_executable, "/usr/bin", not_executable, EACCES_TEXT,
       126},
      {"a script without an interpreter line", script, "/usr/bin", script, ENOEXEC_TEXT, 126},
      {"the same script found on PATH", "script", dir.path(), "script", ENOEXEC_TEXT, 126},
      {"a name with a slash is not searched", "sub/prog", dir / "search", "sub/prog", ENOENT_TEXT,
       127},
      {"empty name", "", dir.path(), "", ENOENT_TEXT, 127},
      {"bare name of 255 bytes is searched", long_name, dir.path(), long_name, ENOENT_TEXT, 127},
      {"bare name of 256 bytes", long_name + "n", dir.path(), long_name + "n", ENAMETOOLONG_TEXT,
       126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.environment = {{"PATH=" + c.path_variable}};
    const RunOutcome run =
        run_launcher(run_args("workspace-write", {dir.path()}, {c.program, "arg"}), options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, cannot_run(c.shown, c.error_text));
    EXPECT_EQ(run.exit_status, c.status);
    EXPECT_FALSE(path_exists(marker));
  }
}

TEST(Launch, DirectoryThatRefusesTheSearchIsRememberedButPassed) {
  ScratchDir dir;
  const std::string locked = dir.make_dir("locked", 0700);
  const std::string open = dir.make_dir("open");
  dir.write_file("locked/prog", "#!/bin/sh\nexit 4\n", 0755);
  RunOptions options;
  options.environment = {{"PATH=" + locked + ":" + open}};
  options.in_child = run_as_nobody;

  // No directory that "nobody" may search holds the program.
  const RunOutcome refused = run_launcher(run_args("read-only", {}, {"prog"}), options);
  EXPECT_EQ(refused.err, cannot_run("prog", EACCES_TEXT));
  EXPECT_EQ(refused.exit_status, 126);

  // A later directory does: the refusal did not end the search.
  dir.write_file("open/prog", "#!/bin/sh\nexit 5\n", 0755);
  const RunOutcome found = run_launcher(run_args("read-only", {}, {"prog"}), options);
  EXPECT_EQ(found.err, "");
  EXPECT_EQ(found.exit_status, 5);
}

TEST(Launch, FindsABareNameWhereThePathLeads) {
  ScratchDir dir;
  const std::string work = dir.make_dir("work");
  dir.make_dir("empty");
  dir.write_file("work/prog", "#!/bin/sh\nexit 7\n", 0755);

  // Unset PATH: the built-in list, with the environment still passed on as it is.
  RunOptions no_path;
  no_path.environment = {{"QLS_ONLY=1"}};
  const RunOutcome found_in_default = run_launcher(run_args("read-only", {}, {"env"}), no_path);
  EXPECT_EQ(found_in_default.out, "QLS_ONLY=1\n");
  EXPECT_EQ(found_in_default.err, "");
  EXPECT_EQ(found_in_default.exit_status, 0);

  // An empty entry is the current directory.
  RunOptions empty_entry;
  empty_entry.environment = {{"PATH=" + dir / "empty" + ":"}};
  empty_entry.in_child = [work] {
    if (::chdir(work.c_str()) != 0) ::_exit(254);
  };
  const RunOutcome found_here = run_launcher(run_args("read-only", {}, {"prog"}), empty_entry);
  EXPECT_EQ(found_here.err, "");
  EXPECT_EQ(found_here.exit_status, 7);
}

TEST(Launch, ReaderOfTheReportThatHasGoneIsAWriteErrorNotASignal) {
  RunOptions options;
  options.in_child = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ::_exit(254);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
  };
  const RunOutcome run = run_launcher(run_args("read-only", {}, {"/nonexistent/prog"}), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_status, qls::FAILED_PRINTING_STATUS);
}

TEST(Launch, CommandGetsItsArgumentsVerbatim) {
  RunOptions options;
  options.environment = {{"PATH=" + tools_dir()}};
  const RunOutcome run = run_launcher(
      run_args("read-only", {},
               {"inspect", "argv", "--", "--mode", "read-only", "\xFF\xFE", "", "a b", "\\"}),
      options);
  EXPECT_EQ(run.out,
            "argv[0]: inspect\n"
            "argv[1]: argv\n"
            "argv[2]: --\n"
            "argv[3]: --mode\n"
            "argv[4]: read-only\n"
            "argv[5]: \\xff\\xfe\n"
            "argv[6]: \n"
            "argv[7]: a b\n"
            "argv[8]: \\\\\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Launch, CommandGetsTheEnvironmentUnchanged) {
  RunOptions options;
  options.environment = {
      {"PATH=" + tools_dir(), "QLS_A=1", "QLS_A=2", "EMPTY=", "NO_EQUALS", "QLS_BYTES=\xFF"}};
  const RunOutcome run = run_launcher(run_args("read-only", {}, {"inspect", "env"}), options);
  EXPECT_EQ(run.out, lines({"env: PATH=" + tools_dir(), "env: QLS_A=1", "env: QLS_A=2",
                            "env: EMPTY=", "env: NO_EQUALS", "env: QLS_BYTES=\\xff"}));
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Launch, CommandGetsTheDescriptorsItWasGivenAndNoOthers) {
  struct Case {
    const char* name;
    void (*in_child)();
    const char* fds;
  };
  const Case cases[] = {
      {"an inherited descriptor stays open",
       [] {
         only_standard_descriptors();
         ::dup2(STDOUT_FILENO, 7);
       },
       "fds: 0 1 2 7\n"},
      {"a standard descriptor opened only as a path is open, and kept",
       [] {
         only_standard_descriptors();
         const int path_fd = ::open("/", O_PATH | O_CLOEXEC);
         ::dup2(path_fd, STDIN_FILENO);
         ::close(path_fd);
       },
       "fds: 0 1 2\n"},
      {"a closed standard descriptor is open again",
       [] {
         only_standard_descriptors();
         ::close(STDIN_FILENO);
       },
       "fds: 0 1 2\n"},
  };
  ScratchDir dir;
  const std::string root = dir.make_dir("root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.in_child = c.in_child;
    // Two write roots and the device rules: the launcher opens a descriptor for each.
    const RunOutcome run = run_launcher(
        run_args("workspace-write", {root, dir.path()}, {inspect_path(), "fds"}), options);
    EXPECT_EQ(run.out, c.fds);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

TEST(Launch, CommandGetsTheSignalMaskAsItWasAndSigpipeAtDefault) {
  RunOptions options;
  options.in_child = [] {
    for (int signal_number = 1; signal_number < 32; ++signal_number) {
      ::signal(signal_number, SIG_DFL);
    }
    // Even a SIGPIPE the caller ignored reaches the command at its default action.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);
    // The launcher catches these two for its own overflow handler; an ignored
    // one must still reach the command ignored.
    ::signal(SIGSEGV, SIG_IGN);
    ::signal(SIGBUS, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  };
  const RunOutcome run =
      run_launcher(run_args("read-only", {}, {inspect_path(), "signals"}), options);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime puts its own SIGSEGV and SIGBUS handlers in place
  // before the launcher's code runs, so what the launcher received is lost.
  EXPECT_EQ(run.out, "blocked: 10\nignored: 12\n");
#else
  EXPECT_EQ(run.out, "blocked: 10\nignored: 7 11 12\n");
#endif
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Launch, CommandsEndIsTheLaunchersEnd) {
  const RunOutcome exited = run_launcher(run_args("read-only", {}, {inspect_path(), "exit", "3"}));
  EXPECT_EQ(exited.exit_status, 3);
  EXPECT_EQ(exited.signal, 0);
  EXPECT_EQ(exited.err, "");

  const RunOutcome killed =
      run_launcher(run_args("read-only", {}, {inspect_path(), "raise", std::to_string(SIGTERM)}));
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(killed.err, "");
}

}  // namespace
}  // namespace qls::testing
