// The probe as a caller sees it: the JSON line, the reason line, the status.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace qls::testing {
namespace {

constexpr char NO_LANDLOCK_LINE[] =
    "quorlix-linux-sandbox: cannot confine: this kernel has no Landlock \xE2\x80\x94 absent before "
    "Linux 5.13, or disabled at boot (`lsm=` without `landlock`); bubblewrap is the fallback\n";

int kernel_abi() {
  const long abi = ::syscall(444, nullptr, 0, 1U);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

std::string report_line(int abi, bool supported) {
  return "{\"version\":\"0.34.1\",\"landlock_abi\":" + std::to_string(abi) +
         ",\"supported\":" + (supported ? "true" : "false") + "}\n";
}

// Makes every Landlock system call of this process and its descendants fail
// with ENOSYS, as on a kernel built without Landlock.
void hide_landlock() {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 444, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 446, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
    ::_exit(254);
  }
}

TEST(Probe, ReportsSupportOnThisKernel) {
  ASSERT_GT(kernel_abi(), 0) << "these tests expect a kernel with Landlock";
  const RunOutcome run = run_launcher({"--probe"});
  EXPECT_EQ(run.out, report_line(kernel_abi(), true));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Probe, RepeatedProbeIsStillAProbe) {
  const RunOutcome run = run_launcher({"--probe", "--probe"});
  EXPECT_EQ(run.out, report_line(kernel_abi(), true));
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Probe, WithoutLandlockReportsAbiZeroAndTheReason) {
  RunOptions options;
  options.in_child = hide_landlock;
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

  options.in_child = [] {
    ::close(STDOUT_FILENO);
    hide_landlock();
  };
  const RunOutcome unsupported = run_launcher({"--probe"}, options);
  EXPECT_EQ(unsupported.err, NO_LANDLOCK_LINE);
  EXPECT_EQ(unsupported.exit_status, 120);
}

TEST(Probe, FailedReportWriteEndsUnsuccessfullyWithoutAReasonLine) {
  RunOptions options;
  options.in_child = [] {
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, STDOUT_FILENO);
    hide_landlock();
  };
  const RunOutcome run = run_launcher({"--probe"}, options);
  EXPECT_EQ(run.err,
            "quorlix-linux-sandbox: failed printing to stdout: No space left on device (os error "
            "28)\n");
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.exit_status, 120);
}

TEST(Probe, ReaderThatHasGoneIsAWriteErrorNotASignal) {
  RunOptions options;
  options.in_child = [] {
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(254);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
  };
  const RunOutcome run = run_launcher({"--probe"}, options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.err, "quorlix-linux-sandbox: failed printing to stdout: Broken pipe (os error 32)\n");
  EXPECT_NE(run.exit_status, 0);
}

TEST(Probe, NeverCombinesWithARunRequest) {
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
    const RunOutcome run = run_program(
        {test_tool_path("abi_emulator"), std::to_string(abi), "--", launcher_path(), "--probe"});
    EXPECT_EQ(run.out, report_line(abi, true));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

}  // namespace
}  // namespace qls::testing
