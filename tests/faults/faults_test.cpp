// SPDX-License-Identifier: Apache-2.0
// The built launcher under faults and bad input: broken or closed standard
// streams, too few descriptors, too little address space, thousands of
// roots, arguments at the kernel's size limit and bytes that are not UTF-8.
// Each must end in the documented report and status, without a crash,
// without a leaked descriptor, and without starting the command unless it
// is confined. The command is the witness, whose report file exists only
// when it really ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace qls::testing {
namespace {

const std::string PROGRAM = "quorlix-linux-sandbox";
const std::string USAGE =
    "usage:\n"
    "  quorlix-linux-sandbox --mode read-only|workspace-write [--root <dir>]... -- <argv>...\n"
    "  quorlix-linux-sandbox --probe";

std::string witness_path() { return QLS_WITNESS_PATH; }

// What the witness wrote, line by line; empty when it never ran.
struct Report {
  bool exists = false;
  std::string fds;                            // "0 1 2 ..."
  std::map<int, std::string> targets;         // descriptor -> where it leads
  std::map<std::string, std::string> writes;  // path -> "ok" or an errno name
};

Report read_report(const std::string& path) {
  Report report;
  if (!path_exists(path)) return report;
  report.exists = true;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("fds:", 0) == 0) {
      report.fds = line.size() > 5 ? line.substr(5) : "";
    } else if (line.rfind("fd ", 0) == 0) {
      const std::size_t colon = line.find(": ");
      report.targets[std::stoi(line.substr(3, colon - 3))] = line.substr(colon + 2);
    } else if (line.rfind("write ", 0) == 0) {
      const std::size_t colon = line.rfind(": ");
      report.writes[line.substr(6, colon - 6)] = line.substr(colon + 2);
    }
  }
  return report;
}

// A root to write in and a directory beside it that must stay untouched.
struct Workspace {
  ScratchDir tree{"qls-faults"};
  std::string root = tree.make_dir("root");
  std::string outside = tree.make_dir("outside");
  std::string report = root + "/report";

  // The launcher's arguments for a confined witness that reports into the
  // root and tries to create a file in the root and one outside.
  [[nodiscard]] std::vector<std::string> witness_run() const {
    return {"--mode", "workspace-write", "--root",        root, "--", witness_path(),
            report,   root + "/new",     outside + "/new"};
  }

  void expect_confined_report(const Report& got) const {
    ASSERT_TRUE(got.exists) << "the command did not run";
    EXPECT_EQ(got.writes.at(root + "/new"), "ok");
    EXPECT_EQ(got.writes.at(outside + "/new"), "EACCES");
    EXPECT_FALSE(path_exists(outside + "/new"));
  }
};

void expect_no_crash(const RunOutcome& run) {
  EXPECT_EQ(run.signal, 0) << "ended by " << ending(run) << "; stderr: " << run.err;
}

// Descriptor plumbing for in_child, after the pipes are in place.
void put_on(int fd, const char* path, int flags) {
  const int opened = ::open(path, flags);
  if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(252);
  if (opened != fd) ::close(opened);
}

void pipe_without_reader_on(int fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0 || ::dup2(ends[1], fd) < 0) ::_exit(252);
  ::close(ends[0]);
  if (ends[1] != fd) ::close(ends[1]);
}

struct BrokenStream {
  const char* name;
  std::function<void(int)> put;  // breaks the given descriptor
  std::string error_text;        // the system error a write into it gives
};

const std::vector<BrokenStream> BROKEN_STREAMS = {
    {"/dev/full", [](int fd) { put_on(fd, "/dev/full", O_WRONLY); },
     "No space left on device (os error 28)"},
    {"a pipe whose reader has gone", pipe_without_reader_on, "Broken pipe (os error 32)"},
    // Open, so not a closed stream whose writes count as done: the write
    // fails like any other.
    {"a descriptor open only for reading", [](int fd) { put_on(fd, "/dev/null", O_RDONLY); },
     "Bad file descriptor (os error 9)"},
};

TEST(BrokenOutput, ProbeThatCannotPrintItsReportSaysSoOnStderrAndFails) {
  for (const BrokenStream& stream : BROKEN_STREAMS) {
    SCOPED_TRACE(stream.name);
    RunOptions options;
    options.in_child = [&stream] { stream.put(STDOUT_FILENO); };
    const RunOutcome run = run_launcher({"--probe"}, options);
    expect_no_crash(run);
    EXPECT_EQ(run.err, PROGRAM + ": failed printing to stdout: " + stream.error_text + "\n");
    EXPECT_NE(run.exit_status, 0);
  }
}

TEST(BrokenOutput, ReportThatCannotBeWrittenToStderrEndsUnsuccessfullyWithoutASignal) {
  const std::vector<std::vector<std::string>> requests = {
      {"--mode", "full", "--", "true"},
      {"--mode", "read-only", "--", "/nonexistent/program"},
  };
  for (const BrokenStream& stream : BROKEN_STREAMS) {
    for (const std::vector<std::string>& request : requests) {
      SCOPED_TRACE(std::string(stream.name) + ": " + request[1] + " " + request.back());
      RunOptions options;
      options.in_child = [&stream] { stream.put(STDERR_FILENO); };
      const RunOutcome run = run_launcher(request, options);
      expect_no_crash(run);
      EXPECT_NE(run.exit_status, 0);
      EXPECT_EQ(run.out, "");
    }
  }
}

// The launcher itself prints nothing on standard output for a run, so a
// broken one does not stop the command, which starts confined.
TEST(BrokenOutput, RunRequestStartsTheConfinedCommandWhateverStdoutIs) {
  for (const BrokenStream& stream : BROKEN_STREAMS) {
    SCOPED_TRACE(stream.name);
    const Workspace workspace;
    RunOptions options;
    options.in_child = [&stream] { stream.put(STDOUT_FILENO); };
    const RunOutcome run = run_launcher(workspace.witness_run(), options);
    expect_no_crash(run);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    workspace.expect_confined_report(read_report(workspace.report));
  }
}

TEST(BrokenOutput, CommandWritingIntoAPipeWithoutReaderGetsTheBrokenPipeSignal) {
  RunOptions options;
  options.in_child = [] { pipe_without_reader_on(STDOUT_FILENO); };
  const RunOutcome run = run_launcher({"--mode", "read-only", "--", "/usr/bin/yes"}, options);
  EXPECT_EQ(run.signal, SIGPIPE) << ending(run);
  EXPECT_EQ(run.err, "");
}

std::string descriptor_list(const std::vector<int>& fds) {
  std::string text;
  for (const int fd : fds) text += (text.empty() ? "" : " ") + std::to_string(fd);
  return text;
}

TEST(ClosedStandardDescriptors, CommandFindsThemOnDevNullAndNothingElseNew) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE("closed: " + descriptor_list(closed));
    const Workspace workspace;

    // What the command should see: the same process, with /dev/null
    // already on the closed descriptors.
    RunOptions on_dev_null;
    on_dev_null.in_child = [&closed] {
      for (const int fd : closed) put_on(fd, "/dev/null", O_RDWR);
    };
    const std::string baseline_report = workspace.tree / "baseline";
    ASSERT_EQ(run_program({witness_path(), baseline_report}, on_dev_null).exit_status, 0);
    const Report baseline = read_report(baseline_report);

    RunOptions closing;
    closing.in_child = [&closed] {
      for (const int fd : closed) ::close(fd);
    };
    const RunOutcome run = run_launcher(workspace.witness_run(), closing);
    expect_no_crash(run);
    EXPECT_EQ(run.exit_status, 0);
    const Report got = read_report(workspace.report);
    workspace.expect_confined_report(got);
    EXPECT_EQ(got.fds, baseline.fds) << "the launcher left a descriptor open, or closed one";
    for (const int fd : closed)
      EXPECT_EQ(got.targets.count(fd) ? got.targets.at(fd) : "", "/dev/null")
          << "descriptor " << fd;
  }
}

TEST(ClosedStandardDescriptors, FailuresStillEndWithTheirStatus) {
  struct Case {
    std::vector<std::string> request;
    int status;
  };
  const Case cases[] = {
      {{"--mode", "full", "--", "true"}, 121},
      {{"--mode", "read-only", "--", "/nonexistent/program"}, 127},
      {{"--mode", "workspace-write", "--root", "/nonexistent", "--", "true"}, 121},
  };
  RunOptions closing;
  closing.in_child = [] {
    ::close(0);
    ::close(1);
    ::close(2);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request[1] + " " + c.request.back());
    const RunOutcome run = run_launcher(c.request, closing);
    expect_no_crash(run);
    EXPECT_EQ(run.exit_status, c.status);
  }
}

#if defined(QLS_UNDER_SANITIZER)
#define SKIP_UNDER_SANITIZER(why) GTEST_SKIP() << why
#else
#define SKIP_UNDER_SANITIZER(why) static_cast<void>(0)
#endif

void limit_descriptors(rlim_t count) {
  const rlimit limit{count, count};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(252);
}

// Rule paths that cannot be opened are dropped without a message; with the
// rule for "/" gone the command is not even executable, so the launch fails.
// Nothing ever starts outside the confinement.
TEST(DescriptorLimit, TooFewDescriptorsFailTheRunAndStartNothing) {
  SKIP_UNDER_SANITIZER(
      "the sanitizer runtime needs descriptors of its own: its memory checks open a pipe");
  struct Case {
    const char* name;
    std::function<void()> limit;
    int status;
    std::string err;  // {witness} stands for the witness's path
  };
  const Case cases[] = {
      // Descriptor 0 is free while the loader maps the libraries and is
      // then filled with /dev/null at start-up: none is left for the ruleset.
      {"none left for the ruleset",
       [] {
         ::close(0);
         limit_descriptors(3);
       },
       120,
       PROGRAM + ": cannot confine: Landlock: failed to create a ruleset: Too many open files (os "
                 "error 24)\n"},
      {"none left for the rule paths", [] { limit_descriptors(4); }, 126,
       PROGRAM + ": cannot run {witness}: Permission denied (os error 13)\n"},
      {"one to spare", [] { limit_descriptors(5); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Workspace workspace;
    RunOptions options;
    options.in_child = [&c] {
      // Descriptors the test runner was started with do not count against the limit.
      ::close_range(3, ~0U, 0);
      c.limit();
    };
    const RunOutcome run = run_launcher(workspace.witness_run(), options);
    expect_no_crash(run);
    EXPECT_EQ(run.exit_status, c.status);
    std::string err = c.err;
    if (const std::size_t at = err.find("{witness}"); at != std::string::npos) {
      err.replace(at, 9, witness_path());
    }
    EXPECT_EQ(run.err, err);
    const Report got = read_report(workspace.report);
    if (c.status == 0) {
      workspace.expect_confined_report(got);
    } else {
      EXPECT_FALSE(got.exists) << "the command ran";
    }
  }
}

enum class Ending { Ran, AllocationFailed, NotStarted, Other };

const char* name_of(Ending ending) {
  switch (ending) {
    case Ending::Ran:
      return "ran";
    case Ending::AllocationFailed:
      return "allocation failed";
    case Ending::NotStarted:
      return "not started";
    case Ending::Other:
      return "other";
  }
  return "?";
}

// Under RLIMIT_AS a run ends in one of three ways: it runs; the launcher
// reports the failed allocation and aborts, having started nothing; or the
// kernel, the loader or the C library cannot even set up the launcher's
// image, and its main is never entered (a static image then often dies by
// SIGSEGV, silently). A launcher that dies any other way, after its main
// was entered, has crashed in its own code.
Ending classify(const RunOutcome& run, const Workspace& workspace, bool main_reached) {
  static const std::regex ALLOCATION_FAILED("memory allocation of [0-9]+ bytes failed\n");
  const bool report = path_exists(workspace.report);
  if (!main_reached) {
    const bool watch_failed = run.err.rfind("main_watch: ", 0) == 0;
    return !report && run.out.empty() && !watch_failed ? Ending::NotStarted : Ending::Other;
  }
  if (run.signal == 0 && run.exit_status == 0 && report && run.err.empty()) return Ending::Ran;
  if (run.signal == SIGABRT && std::regex_match(run.err, ALLOCATION_FAILED) && run.out.empty() &&
      !report) {
    return Ending::AllocationFailed;
  }
  return Ending::Other;
}

TEST(AddressSpaceLimit, ExhaustedMemoryIsReportedWithItsSizeAndAborts) {
  SKIP_UNDER_SANITIZER("the sanitizer runtime reserves more address space than any limit allows");
  const Workspace workspace;
  // Ten thousand spellings of the root, 150 bytes each: the launcher keeps
  // copies of them all, megabytes that it must allocate.
  std::string long_root = workspace.root;
  while (long_root.size() < 148) long_root += "/.";
  std::vector<std::string> request = {"--mode", "workspace-write"};
  for (int i = 0; i < 10000; ++i) {
    request.emplace_back("--root");
    request.push_back(long_root);
  }
  request.emplace_back("--");
  request.push_back(witness_path());
  request.push_back(workspace.report);

  std::map<rlim_t, std::string> seen;  // limit -> how the run ended, for the log
  const auto run_under = [&](rlim_t bytes) {
    ::unlink(workspace.report.c_str());
    // Random placement of the stack and the mappings moves the smallest
    // workable limit by a few pages from one run to the next; main_watch
    // turns it off, so every run under the same limit is the same process.
    const std::string watched = workspace.tree / "main-watch";
    std::vector<std::string> argv{QLS_MAIN_WATCH_PATH, watched, std::to_string(bytes), "--",
                                  launcher_path()};
    argv.insert(argv.end(), request.begin(), request.end());
    const RunOutcome run = run_program(argv);
    const Ending outcome = classify(run, workspace, read_file(watched) == "main reached\n");
    seen[bytes] = std::string(name_of(outcome)) + " (" + ending(run) + ") " +
                  run.err.substr(0, run.err.find('\n'));
    return outcome;
  };

  // The smallest limit under which the run completes, to 64 KiB.
  constexpr rlim_t STEP = rlim_t{64} * 1024;
  rlim_t fails = rlim_t{1024} * 1024;
  rlim_t runs = rlim_t{1024} * 1024 * 1024;
  ASSERT_NE(run_under(fails), Ending::Ran) << seen[fails];
  ASSERT_EQ(run_under(runs), Ending::Ran) << seen[runs];
  while (runs - fails > STEP) {
    const rlim_t middle = (fails + runs) / 2 / STEP * STEP;
    (run_under(middle) == Ending::Ran ? runs : fails) = middle;
  }
  // Just below it the launcher starts but cannot allocate; further down it
  // keeps saying so until the process cannot even be set up.
  EXPECT_EQ(run_under(runs - STEP), Ending::AllocationFailed) << seen[runs - STEP];
  for (rlim_t bytes = runs - 4 * STEP; bytes > 4 * STEP; bytes -= 4 * STEP) {
    const Ending outcome = run_under(bytes);
    if (outcome == Ending::NotStarted) break;
    EXPECT_EQ(outcome, Ending::AllocationFailed) << "under " << bytes << " bytes: " << seen[bytes];
  }
  for (const auto& [bytes, outcome] : seen) {
    std::printf("RLIMIT_AS %10llu: %s\n", static_cast<unsigned long long>(bytes), outcome.c_str());
  }
}

TEST(ManyRoots, TenThousandRootsAreEachWritableAndTheRestIsNot) {
  const Workspace workspace;
  std::vector<std::string> roots;
  roots.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    roots.push_back(workspace.tree.make_dir("roots/" + std::to_string(i)));
  }
  const std::string report = roots.back() + "/report";
  std::vector<std::string> request = {"--mode", "workspace-write"};
  for (const std::string& root : roots) {
    request.emplace_back("--root");
    request.push_back(root);
  }
  const std::vector<std::string> command = {witness_path(),          report,
                                            roots.front() + "/new",  roots[5000] + "/new",
                                            workspace.root + "/new", workspace.outside + "/new"};
  request.emplace_back("--");
  request.insert(request.end(), command.begin(), command.end());

  const std::string baseline_report = workspace.tree / "baseline";
  ASSERT_EQ(run_program({witness_path(), baseline_report}).exit_status, 0);
  const RunOutcome run = run_launcher(request);
  expect_no_crash(run);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const Report got = read_report(report);
  ASSERT_TRUE(got.exists);
  EXPECT_EQ(got.fds, read_report(baseline_report).fds);
  EXPECT_EQ(got.writes.at(roots.front() + "/new"), "ok");
  EXPECT_EQ(got.writes.at(roots[5000] + "/new"), "ok");
  EXPECT_EQ(got.writes.at(workspace.root + "/new"), "EACCES");
  EXPECT_EQ(got.writes.at(workspace.outside + "/new"), "EACCES");
}

// The room the kernel gives one execve for argument and environment
// strings with their pointers, and the most one string may take.
std::size_t argument_room() {
  rlimit stack{};
  ::getrlimit(RLIMIT_STACK, &stack);
  std::size_t room =
      std::size_t{6} * 1024 * 1024;  // three quarters of the kernel's default stack limit
  if (stack.rlim_cur != RLIM_INFINITY) room = std::min<std::size_t>(room, stack.rlim_cur / 4);
  return room;
}
constexpr std::size_t LONGEST_ARGUMENT = std::size_t{32} * 4096 - 1;  // without its NUL

std::size_t environment_size() {
  std::size_t size = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    size += std::strlen(*entry) + 1 + sizeof(char*);
  }
  return size;
}

TEST(ArgumentSize, CommandNearTheKernelsLimitArrivesIntact) {
  const std::vector<std::string> head = {"--mode", "read-only", "--", test_tool_path("inspect"),
                                         "argv"};
  std::size_t used = environment_size() + launcher_path().size() + 1 + 2 * sizeof(char*);
  for (const std::string& word : head) used += word.size() + 1 + sizeof(char*);
  // Leave a page for what the kernel puts beside the strings.
  const std::size_t budget = argument_room() - used - 4096;

  std::vector<std::string> command(head.begin() + 3, head.end());
  command.emplace_back(LONGEST_ARGUMENT, 'L');
  std::size_t filled = LONGEST_ARGUMENT + 1 + sizeof(char*);
  for (int i = 0; filled + 4096 + sizeof(char*) <= budget; ++i) {
    command.push_back(std::to_string(i) + std::string(4095 - std::to_string(i).size(), 'a'));
    filled += 4096 + sizeof(char*);
  }
  ASSERT_GT(filled, budget - 8192);

  std::string expected;
  for (std::size_t i = 0; i < command.size(); ++i) {
    expected += "argv[" + std::to_string(i) + "]: " + command[i] + "\n";
  }
  std::vector<std::string> request(head.begin(), head.begin() + 3);
  request.insert(request.end(), command.begin(), command.end());
  const RunOutcome run = run_launcher(request);
  expect_no_crash(run);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == expected)
      << "the command's " << command.size() << " arguments did not arrive as given";
}

TEST(ArgumentSize, RootAsLongAsAnArgumentMayBeIsReportedWhole) {
  const std::string root = "/" + std::string(LONGEST_ARGUMENT - 1, 'r');
  const RunOutcome run = run_launcher({"--mode", "workspace-write", "--root", root, "--", "true"});
  expect_no_crash(run);
  EXPECT_EQ(run.exit_status, 121);
  EXPECT_TRUE(run.err == PROGRAM + ": --root " + root + " is not a directory\n" + USAGE + "\n")
      << run.err.substr(0, 200);
}

// Bytes that are no UTF-8 name real files just the same: they are passed to
// the kernel unchanged and shown with U+FFFD only in messages.
TEST(NonUtf8, RootsAndCommandsOfArbitraryBytesWorkAndAreReportedPlainly) {
  const Workspace workspace;
  const std::string replacement = "\xef\xbf\xbd";

  const std::string odd_root = workspace.tree.make_dir("w\xff\xfe");
  const std::string odd_program = workspace.tree / "prog\xff";
  std::filesystem::copy_file(witness_path(), odd_program);
  const std::string report = odd_root + "/report\xff";
  const RunOutcome run =
      run_launcher({"--mode", "workspace-write", "--root", odd_root, "--", odd_program, report,
                    odd_root + "/new\xfe", workspace.outside + "/new\xfe"});
  expect_no_crash(run);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const Report got = read_report(report);
  ASSERT_TRUE(got.exists);
  EXPECT_EQ(got.writes.at(odd_root + "/new\xfe"), "ok");
  EXPECT_EQ(got.writes.at(workspace.outside + "/new\xfe"), "EACCES");

  const RunOutcome missing_root =
      run_launcher({"--mode", "workspace-write", "--root", workspace.tree / "gone\xff", "--",
                    odd_program, workspace.root + "/report"});
  expect_no_crash(missing_root);
  EXPECT_EQ(missing_root.exit_status, 121);
  EXPECT_EQ(missing_root.err, PROGRAM + ": --root " + workspace.tree.path() + "/gone" +
                                  replacement + " is not a directory\n" + USAGE + "\n");

  const RunOutcome missing_program =
      run_launcher({"--mode", "workspace-write", "--root", workspace.root, "--",
                    workspace.tree / "none\xff\xfe", workspace.root + "/report"});
  expect_no_crash(missing_program);
  EXPECT_EQ(missing_program.exit_status, 127);
  EXPECT_EQ(missing_program.err, PROGRAM + ": cannot run " + workspace.tree.path() + "/none" +
                                     replacement + replacement +
                                     ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(path_exists(workspace.root + "/report"));
}

}  // namespace
}  // namespace qls::testing
