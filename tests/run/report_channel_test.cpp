// SPDX-License-Identifier: Apache-2.0
// The report channel as a caller reads it: end-of-file when the command
// starts, one line checked against the schema for every way the launcher
// ends by itself, and standard error exactly as without the channel.
#include "main/report_channel.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fs_policy/landlock_abi.h"
#include "support/landlock_hiding.h"
#include "support/report_channel.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace qls::testing {
namespace {

constexpr char NO_LANDLOCK_MESSAGE[] =
    "cannot confine: this kernel has no Landlock \xE2\x80\x94 absent before Linux 5.13, or "
    "disabled at boot (`lsm=` without `landlock`); bubblewrap is the fallback";
constexpr char USAGE[] =
    "usage:\n"
    "  quorlix-linux-sandbox --mode read-only|workspace-write [--root <dir>]... -- <argv>...\n"
    "  quorlix-linux-sandbox --probe\n";

std::string stderr_line(const std::string& message) {
  return "quorlix-linux-sandbox: " + message + "\n";
}

// Leaves only the standard descriptors and the channel open, whatever the
// test runner had.
void only_standard_descriptors_and_the_channel() {
  ::close_range(3, CHANNEL_FD - 1, 0);
  ::close_range(CHANNEL_FD + 1, ~0U, 0);
}

// Runs `argv` directly or under the ABI emulator, which then hides
// Landlock behind `hiding` ("ENOSYS", "EPERM", ...).
std::vector<std::string> hidden_behind(const std::string& hiding,
                                       const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped{test_tool_path("abi_emulator"), hiding, "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::vector<std::string> launcher_with_channel(const std::vector<std::string>& args) {
  std::vector<std::string> argv{launcher_path(), "--report-fd", std::to_string(CHANNEL_FD)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The launcher's stand-in: the same run without the channel must write the
// same standard error and end with the same status.
void expect_same_without_channel(const std::vector<std::string>& args, const ChannelRun& with,
                                 const RunOptions& options = {}) {
  const RunOutcome without = run_launcher(args, options);
  EXPECT_EQ(with.run.err, without.err);
  EXPECT_EQ(with.run.out, without.out);
  EXPECT_EQ(with.run.exit_status, without.exit_status);
}

// The schema names exactly the steps the launcher writes, in their order.
TEST(ReportChannel, SchemaNamesTheLaunchersSteps) {
  const RunOutcome steps = run_program({"/usr/bin/python3", "-c",
                                        "import json, sys\n"
                                        "schema = json.load(open(sys.argv[1]))\n"
                                        "print(' '.join(schema['properties']['step']['enum']))\n",
                                        QLS_SOURCE_DIR "/docs/report.schema.json"});
  std::string expected;
  for (const std::string_view step : REPORT_STEP_NAMES) {
    expected += (expected.empty() ? "" : " ") + std::string(step);
  }
  EXPECT_EQ(steps.out, expected + "\n") << steps.err;
}

// The schema and the decoder the other tests lean on refuse what a caller
// must not accept.
TEST(ReportChannel, SchemaRefusesLinesOffTheFormat) {
  EXPECT_EQ(decode_channel_line(
                R"({"status":120,"step":"landlock","errno":null,"message":"cannot confine: x"})"
                "\n"),
            (ChannelLine{120, "landlock", 0, "cannot confine: x"}));
  const char* const refused[] = {
      R"({"status":120,"step":"launch","errno":2,"message":"cannot run x"})"
      "\n",
      R"({"status":127,"step":"launch","errno":13,"message":"cannot run x"})"
      "\n",
      R"({"status":121,"step":"usage","errno":0,"message":"x"})"
      "\n",
      R"({"status":121,"step":"usage","errno":22,"message":"x"})"
      "\n",
      R"({"status":121,"step":"filter","errno":null,"message":"x"})"
      "\n",
      R"({"status":1,"step":"usage","errno":null,"message":"x"})"
      "\n",
      R"({"status":121,"step":"usage","errno":null,"message":""})"
      "\n",
      R"({"step":"usage","status":121,"errno":null,"message":"x"})"
      "\n",
      R"({"status":121,"step":"usage","errno":null,"message":"x","more":1})"
      "\n",
      R"({"status":121,"step":"usage","errno":null,"message":"x"})",
      R"({"status":121,"step":"usage","errno":null,"message":"a)"
      "\n"
      R"(b"})"
      "\n",
      "{\"status\":121,\"step\":\"usage\",\"errno\":null,\"message\":\"\xFF\"}\n",
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    static const char* current = nullptr;
    current = line;
    EXPECT_NONFATAL_FAILURE((void)decode_channel_line(current), "was refused");
  }
}

TEST(ReportChannel, ReadsEndOfFileWhileTheCommandRuns) {
  // The command waits for a line on its standard input; the caller must see
  // the channel end before it sends one.
  int input[2];
  int channel[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  RunOptions options;
  options.in_child = [&] {
    if (::dup2(input[0], STDIN_FILENO) < 0 || !hand_on(channel[1], CHANNEL_FD)) ::_exit(254);
  };
  Child child = start_program(
      launcher_with_channel(run_args("read-only", {}, {"/bin/sh", "-c", "read line; exit 3"})),
      options);
  ::close(input[0]);
  ::close(channel[1]);

  pollfd end{channel[0], POLLIN, 0};
  const int ready = ::poll(&end, 1, 10'000);
  char byte = 0;
  const ssize_t got = ready == 1 ? ::read(channel[0], &byte, 1) : -1;
  const bool still_running = !child.ended_within(std::chrono::milliseconds(0));

  (void)!::write(input[1], "go\n", 3);
  ::close(input[1]);
  ::close(channel[0]);
  const int status = child.wait();

  EXPECT_EQ(ready, 1) << "the channel did not end while the command ran";
  EXPECT_EQ(got, 0) << "the channel carried something although the command started";
  EXPECT_TRUE(still_running) << "the command had already ended";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

TEST(ReportChannel, CommandDoesNotHoldIt) {
  RunOptions options;
  options.in_child = only_standard_descriptors_and_the_channel;
  // The baseline: a descriptor handed on this way reaches a program.
  const ChannelRun baseline = run_with_channel({inspect_path(), "fds"}, options);
  EXPECT_EQ(baseline.run.out, "fds: 0 1 2 5\n");

  for (const char* mode : {"read-only", "workspace-write"}) {
    SCOPED_TRACE(mode);
    const ChannelRun run = run_launcher_with_channel(
        run_args(mode, {}, {inspect_path(), "fds", "spawn", inspect_path(), "fds", "exit", "4"}),
        options);
    EXPECT_EQ(run.run.out, "fds: 0 1 2\nfds: 0 1 2\n");
    EXPECT_EQ(run.run.err, "");
    EXPECT_EQ(run.run.exit_status, 4);
    EXPECT_EQ(run.channel, "");
  }
}

TEST(ReportChannel, ReportsEachFailedLaunch) {
  ScratchDir dir;
  const std::string directory = dir.make_dir("a-directory");
  const std::string not_executable = dir.write_file("not-executable", "#!/bin/sh\n");
  const std::string script = dir.write_file("script", "echo ran\n", 0755);
  struct Case {
    const char* name;
    std::string program;
    std::string shown;  // the program as the message shows it
    int error_number;
    int status;
  };
  const Case cases[] = {
      {"missing", "/nonexistent/prog", "/nonexistent/prog", ENOENT, 127},
      {"a directory", directory, directory, EACCES, 126},
      {"no execute permission", not_executable, not_executable, EACCES, 126},
      {"no interpreter line", script, script, ENOEXEC, 126},
      {"a line feed and bytes that are not UTF-8", "/nonexistent/a\nb\xFF",
       "/nonexistent/a\nb\xEF\xBF\xBD", ENOENT, 127},
      {"controls, quotes and backslashes", "/nonexistent/\x1B[31m\"q\"\\\t\x7F\xC2\x85",
       "/nonexistent/\x1B[31m\"q\"\\\t\x7F\xC2\x85", ENOENT, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = run_args("read-only", {}, {c.program});
    const ChannelRun run = run_launcher_with_channel(args);
    const std::string message = "cannot run " + c.shown + ": " + std::strerror(c.error_number) +
                                " (os error " + std::to_string(c.error_number) + ")";
    EXPECT_EQ(run.run.err, stderr_line(message));
    EXPECT_EQ(run.run.exit_status, c.status);
    EXPECT_EQ(decode_channel_line(run.channel),
              (ChannelLine{c.status, "launch", c.error_number, message}));
    expect_same_without_channel(args, run);
  }
}

// What a caller that does not parse JSON sees: the bytes themselves.
TEST(ReportChannel, EscapesTheMessageAsJson) {
  const ChannelRun run =
      run_launcher_with_channel(run_args("read-only", {}, {"/nonexistent/a\nb\xFF\"\\\x1B"}));
  EXPECT_EQ(run.channel,
            "{\"status\":127,\"step\":\"launch\",\"errno\":2,\"message\":\"cannot run "
            "/nonexistent/a\\u000ab\xEF\xBF\xBD\\\"\\\\\\u001b: No such file or directory (os "
            "error 2)\"}\n");
}

TEST(ReportChannel, ReportsARootThatIsNotADirectory) {
  ScratchDir dir;
  const std::string file = dir.write_file("file", "");
  struct Case {
    const char* name;
    std::string root;
    int error_number;
  };
  const Case cases[] = {
      {"missing", dir / "missing", ENOENT},
      {"a file", file, 0},
      {"beneath a file", file + "/sub", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args =
        run_args("workspace-write", {dir.path(), c.root}, {"/bin/echo", "started"});
    const ChannelRun run = run_launcher_with_channel(args);
    const std::string message = "--root " + c.root + " is not a directory";
    EXPECT_EQ(run.run.err, stderr_line(message) + USAGE);
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.exit_status, 121);
    EXPECT_EQ(decode_channel_line(run.channel),
              (ChannelLine{121, "roots", c.error_number, message}));
  }
}

// A folder on the way to a hidden path that the launcher cannot list ends
// the run before anything is confined: the path could not be hidden.
TEST(ReportChannel, ReportsAFolderOnTheWayThatCannotBeListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run changes to nobody: run as root";
  ScratchDir dir;
  const std::string locked = dir.make_dir("locked", 0711);
  const std::string marker = dir / "marker";
  struct Case {
    const char* name;
    std::string hidden;
    std::string message;
    int error_number;
  };
  const Case cases[] = {
      {"a folder searchable but not readable", locked + "/secret",
       "cannot confine: cannot list " + locked +
           " to hide what lies in it: " + std::strerror(EACCES) + " (os error 13)",
       EACCES},
      {"a file on the way", dir / "marker/x",
       "cannot confine: cannot list " + marker +
           " to hide what lies in it: " + std::strerror(ENOTDIR) + " (os error 20)",
       ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write_file("marker", "");
    RunOptions options;
    options.in_child = [] {
      if (!become_nobody()) ::_exit(253);
    };
    const ChannelRun run = run_launcher_with_channel(
        {"--mode", "read-only", "--hide", c.hidden, "--", "/bin/rm", marker}, options);
    EXPECT_EQ(run.run.err, stderr_line(c.message));
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.exit_status, 120);
    EXPECT_EQ(decode_channel_line(run.channel),
              (ChannelLine{120, "hide", c.error_number, c.message}));
    EXPECT_TRUE(path_exists(marker));
  }
}

TEST(ReportChannel, TellsApartWhyThereIsNoLandlock) {
  ScratchDir dir;
  const std::string marker = dir / "marker";
  struct Case {
    const char* hiding;
    int error_number;
  };
  const Case cases[] = {{"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EPERM", EPERM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hiding);
    const ChannelRun run = run_with_channel(hidden_behind(
        c.hiding,
        launcher_with_channel(run_args("read-only", {}, {inspect_path(), "write", marker}))));
    EXPECT_EQ(run.run.err, stderr_line(NO_LANDLOCK_MESSAGE));
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.exit_status, 120);
    EXPECT_EQ(decode_channel_line(run.channel),
              (ChannelLine{120, "landlock_query", c.error_number, NO_LANDLOCK_MESSAGE}));
    EXPECT_FALSE(path_exists(marker));
  }
}

// Sixteen Landlock layers are the most the kernel stacks; the launcher's
// is refused as the seventeenth.
void sixteen_landlock_layers() {
  const std::uint64_t handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
  const long ruleset =
      ::syscall(NR_LANDLOCK_CREATE_RULESET, &handled_access_fs, sizeof handled_access_fs, 0U);
  if (ruleset < 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(254);
  for (int layer = 0; layer < 16; ++layer) {
    if (::syscall(NR_LANDLOCK_RESTRICT_SELF, ruleset, 0U) != 0) ::_exit(254);
  }
  ::close(static_cast<int>(ruleset));
}

// The kernel takes a bounded number of filter instructions along the chain
// of a process (32768, with a few more counted for each filter). These
// filters allow everything and fill the chain until not even a one-instruction
// filter fits, whatever the exact count of this kernel.
void seccomp_chain_full() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(254);
  unsigned short length = BPF_MAXINSNS;
  while (length > 0) {
    std::vector<sock_filter> code(length, BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0));
    code.back() = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_fprog program{length, code.data()};
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program) == 0) continue;
    if (errno != ENOMEM) ::_exit(254);
    length = static_cast<unsigned short>(length / 2);
  }
}

TEST(ReportChannel, ReportsAConfinementStepTheKernelRefuses) {
  ScratchDir dir;
  const std::string marker = dir / "marker";
  struct Case {
    const char* name;
    void (*in_child)();
    std::string step;
    int error_number;
    std::string message;
  };
  const Case cases[] = {
      {"a seventeenth Landlock layer", sixteen_landlock_layers, "landlock", E2BIG,
       "cannot confine: Landlock: failed to restrict the calling thread: Argument list too long "
       "(os error 7)"},
      {"no room for the filter", seccomp_chain_full, "filter_install", ENOMEM,
       "cannot confine: seccomp: Error calling `seccomp`: Cannot allocate memory (os error 12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.in_child = c.in_child;
    // The baseline: with these in place, a program still runs and writes.
    const RunOutcome free_run = run_program({inspect_path(), "write", marker}, options);
    EXPECT_EQ(free_run.out, "write " + marker + ": ok\n");
    ASSERT_EQ(::unlink(marker.c_str()), 0);

    const std::vector<std::string> args =
        run_args("workspace-write", {dir.path()}, {inspect_path(), "write", marker});
    const ChannelRun run = run_launcher_with_channel(args, options);
    EXPECT_EQ(run.run.err, stderr_line(c.message));
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.exit_status, 120);
    EXPECT_EQ(decode_channel_line(run.channel),
              (ChannelLine{120, c.step, c.error_number, c.message}));
    EXPECT_FALSE(path_exists(marker));
    expect_same_without_channel(args, run, options);
  }
}

TEST(ReportChannel, ReportsAReportThatStandardErrorRefuses) {
  struct Stderr {
    const char* name;
    void (*in_child)();
    int error_number;
  };
  const Stderr streams[] = {
      {"full", [] { ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), STDERR_FILENO); }, ENOSPC},
      {"open only for reading",
       [] { ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDERR_FILENO); }, EBADF},
  };
  const std::vector<std::string> failures[] = {
      {"--mode", "bogus", "--", "true"},
      run_args("workspace-write", {"/nonexistent"}, {"true"}),
      run_args("read-only", {}, {"/nonexistent/prog"}),
  };
  for (const Stderr& stream : streams) {
    for (const std::vector<std::string>& args : failures) {
      SCOPED_TRACE(std::string(stream.name) + ": " + args[1]);
      RunOptions options;
      options.in_child = stream.in_child;
      const ChannelRun run = run_launcher_with_channel(args, options);
      EXPECT_EQ(run.run.exit_status, 1);
      EXPECT_EQ(run.run.signal, 0);
      EXPECT_EQ(decode_channel_line(run.channel),
                (ChannelLine{1, "print", stream.error_number,
                             "failed printing to stderr: " +
                                 std::string(std::strerror(stream.error_number)) + " (os error " +
                                 std::to_string(stream.error_number) + ")"}));
    }
  }
}

// A channel that refuses the line changes nothing else: not the status, not
// standard error, and no SIGPIPE ends the launcher.
TEST(ReportChannel, ChannelWhoseReaderHasGoneChangesNothing) {
  RunOptions options;
  options.in_child = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0 || !hand_on(ends[1], CHANNEL_FD)) ::_exit(254);
    ::close(ends[0]);
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--mode", "bogus"},
                                               run_args("read-only", {}, {"/nonexistent/prog"})}) {
    SCOPED_TRACE(args[1]);
    std::vector<std::string> with_channel{"--report-fd", std::to_string(CHANNEL_FD)};
    with_channel.insert(with_channel.end(), args.begin(), args.end());
    const RunOutcome run = run_launcher(with_channel, options);
    const RunOutcome without = run_launcher(args);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, without.exit_status);
    EXPECT_EQ(run.err, without.err);
  }
}

// A launcher run as the command of another: the outer channel ends at the
// exec, whatever the inner launcher does, and the inner one's channel, when
// it is given one, carries the inner failure.
TEST(ReportChannel, NestedLauncherReportsOnlyOnItsOwnChannel) {
  constexpr int INNER_FD = 6;
  int inner_channel[2];
  ASSERT_EQ(::pipe2(inner_channel, O_CLOEXEC), 0);
  // Above the descriptors the child is given, so that handing the outer
  // channel on cannot replace it.
  const int inner_write = ::fcntl(inner_channel[1], F_DUPFD_CLOEXEC, 100);
  ASSERT_GE(inner_write, 100);
  ::close(inner_channel[1]);
  RunOptions options;
  options.in_child = [inner_write] {
    if (!hand_on(inner_write, INNER_FD)) ::_exit(254);
  };
  const std::string bogus_mode =
      "--mode \"bogus\" is not a confined mode: the modes are read-only and workspace-write (full "
      "never reaches the helper)";
  const ChannelRun run =
      run_launcher_with_channel(run_args("read-only", {},
                                         {launcher_path(), "--report-fd", std::to_string(INNER_FD),
                                          "--mode", "bogus", "--", "true"}),
                                options);
  ::close(inner_write);
  std::string inner;
  char buffer[1024];
  for (ssize_t got; (got = ::read(inner_channel[0], buffer, sizeof buffer)) > 0;) {
    inner.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(inner_channel[0]);
  EXPECT_EQ(run.channel, "");
  EXPECT_EQ(run.run.err, stderr_line(bogus_mode) + USAGE);
  EXPECT_EQ(run.run.exit_status, 121);
  EXPECT_EQ(decode_channel_line(inner), (ChannelLine{121, "usage", 0, bogus_mode}));

  // An inner launcher told to use the outer channel finds it closed: the
  // outer launcher never hands it on.
  const ChannelRun reused = run_launcher_with_channel(
      run_args("read-only", {},
               {launcher_path(), "--report-fd", std::to_string(CHANNEL_FD), "--mode", "read-only",
                "--", "/nonexistent/prog"}));
  EXPECT_EQ(reused.channel, "");
  EXPECT_EQ(reused.run.err, stderr_line("--report-fd 5 is not open for writing") + USAGE);
  EXPECT_EQ(reused.run.exit_status, 121);

  // Without a channel of its own, the inner failure shows only as the
  // command's status and standard error; the outer channel still ends empty.
  const ChannelRun direct = run_launcher_with_channel(run_args(
      "read-only", {}, {launcher_path(), "--mode", "read-only", "--", "/nonexistent/prog"}));
  EXPECT_EQ(direct.channel, "");
  EXPECT_EQ(direct.run.exit_status, 127);
  EXPECT_EQ(direct.run.err,
            stderr_line("cannot run /nonexistent/prog: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace qls::testing
