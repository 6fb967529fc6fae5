// SPDX-License-Identifier: Apache-2.0
// The probe as a caller sees it: the JSON line, the reason line, the status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/landlock_hiding.h"
#include "support/run_program.h"

namespace qls::testing {
namespace {

// Compared byte for byte with the whole of standard error, so the closing line feed counts and
// nothing may come before or after it. The three escaped bytes are the UTF-8 form of the long
// dash.
constexpr char NO_LANDLOCK_LINE[] =
    "quorlix-linux-sandbox: cannot confine: this kernel has no Landlock \xE2\x80\x94 absent before "
    "Linux 5.13, or disabled at boot (`lsm=` without `landlock`); bubblewrap is the fallback\n";

std::string report_line(int abi, bool supported) {
  return R"({"version":"0.35.0","landlock_abi":)" + std::to_string(abi) +
         ",\"supported\":" + (supported ? "true" : "false") + "}\n";
}

TEST(Probe, ReportsSupportOnThisKernel) {
  ASSERT_GT(kernel_landlock_abi(), 0) << "these tests expect a kernel with Landlock";
  const RunOutcome run = run_launcher({"--probe"});
  EXPECT_EQ(run.out, report_line(kernel_landlock_abi(), true));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Probe, RepeatedProbeIsStillAProbe) {
  const RunOutcome run = run_launcher({"--probe", "--probe"});
  EXPECT_EQ(run.out, report_line(kernel_landlock_abi(), true));
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Probe, WithoutLandlockReportsAbiZeroAndTheReason) {
  RunOptions options;
  options.in_child = hide_landlock_in_child;
  const RunOutcome run = run_launcher({"--probe"}, options);
  EXPECT_EQ(run.out, report_line(0, false));
  EXPECT_EQ(run.err, NO_LANDLOCK_LINE);
  EXPECT_EQ(run.exit_status, 120);
}

TEST(Probe, ClosedStandardOutputStillGivesTheVerdict) {
  RunOptions options;
  options.in_child = [] { ::close(STDOUT_FILENO); };
  const RunOutcome run = run_launcher({"--probe"}, options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);

  // Assigning in_child replaces the earlier hook instead of adding to it, so standard output has
  // to be closed again here.
  options.in_child = [] {
    ::close(STDOUT_FILENO);
    hide_landlock_in_child();
  };
  const RunOutcome unsupported = run_launcher({"--probe"}, options);
  EXPECT_EQ(unsupported.err, NO_LANDLOCK_LINE);
  EXPECT_EQ(unsupported.exit_status, 120);
}

TEST(Probe, FailedReportWriteEndsUnsuccessfullyWithoutAReasonLine) {
  RunOptions options;
  options.in_child = [] {
    // Opening /dev/full succeeds, but a write to it fails with ENOSPC, which is the error 28
    // expected below. The dup2 copy does not inherit O_CLOEXEC, so it stays open across the exec.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ::dup2(full, STDOUT_FILENO);
    hide_landlock_in_child();
  };
  const RunOutcome run = run_launcher({"--probe"}, options);
  EXPECT_EQ(run.err,
            "quorlix-linux-sandbox: failed printing to stdout: No space left on device (os error "
            "28)\n");
  EXPECT_NE(run.exit_status, 0);
  // Landlock is hidden too, so 120 would mean that the verdict had won over the failed write.
  EXPECT_NE(run.exit_status, 120);
}

TEST(Probe, ReaderThatHasGoneIsAWriteErrorNotASignal) {
  RunOptions options;
  options.in_child = [] {
    int fds[2];
    // Once both original ends are closed, standard output is a pipe with no reader, and a write to
    // it raises SIGPIPE or, where that is ignored, fails with EPIPE (32).
    if (::pipe2(fds, O_CLOEXEC) != 0) ::_exit(254);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
  };
  const RunOutcome run = run_launcher({"--probe"}, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err,
            "quorlix-linux-sandbox: failed printing to stdout: Broken pipe (os error 32)\n");
  EXPECT_NE(run.exit_status, 0);
}

TEST(Probe, NeverCombinesWithARunRequest) {
  // Each list adds one part of a run request to --probe: a mode, a root or a command. The last
  // argument differs in each, so it can label the trace.
  for (const auto& args : {std::vector<std::string>{"--probe", "--mode", "read-only"},
                           std::vector<std::string>{"--probe", "--root", "/x"},
                           std::vector<std::string>{"--probe", "--", "true"}}) {
    SCOPED_TRACE(args.back());
    const RunOutcome run = run_launcher(args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "quorlix-linux-sandbox: --probe stands alone\nusage:\n  quorlix-linux-sandbox "
              "--mode read-only|workspace-write [--root <dir>]... -- <argv>...\n  "
              "quorlix-linux-sandbox --probe\n");
    EXPECT_EQ(run.exit_status, 121);
  }
}

// The ABI is reported as the kernel gives it, the oldest and one newer than
// any the launcher knows alike.
TEST(Probe, ReportsAnEmulatedAbiUnchanged) {
  for (const int abi : {1, 12}) {
    SCOPED_TRACE(abi);
    // The arguments before "--" are for the emulator; those after it are the launcher's command
    // line.
    const RunOutcome run = run_program(
        {test_tool_path("abi_emulator"), std::to_string(abi), "--", launcher_path(), "--probe"});
    EXPECT_EQ(run.out, report_line(abi, true));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

}  // namespace
}  // namespace qls::testing
