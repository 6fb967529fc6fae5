// SPDX-License-Identifier: Apache-2.0
// The example callers, run against the built launcher: what they print when
// the kernel confines, when it cannot, and when the probe line is not what it
// should be. caller.py does it all through the client library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packaging_support.h"

namespace qls::testing {
namespace {

// Runs the Python and shell example callers as child processes and compares their output and exit
// status with what a caller should show. Both are held to the same expectations, first with the
// built launcher, with and without Landlock, then with fake launchers whose probe answers are
// wrong, and last with no launcher to be found. Output is compared whole or, for the fake
// launchers, line by line through lines_of and expect_lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    // A last line without a line feed still counts. Text that ends in a line feed gives no empty
    // line after it: "a\n\nb\n" becomes "a", "" and "b".
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The whole list must match, so an extra or reordered line fails, but a missing final line feed
// does not show.
void expect_lines(const std::string& out, const std::vector<std::string>& expected) {
  EXPECT_EQ(lines_of(out), expected) << out;
}

TEST(ExampleCallers, RunACommandInEachModeAndShowWhatItMayDo) {
  // Without Landlock the callers would take the fallback path, and the output expected below would
  // be wrong.
  ASSERT_GT(kernel_landlock_abi(), 0) << "these tests expect a kernel with Landlock";
  for (const Caller caller : {Caller::Python, Caller::Shell}) {
    const bool python = caller == Caller::Python;
    SCOPED_TRACE(python ? "caller.py" : "caller.sh");
    const RunOutcome run =
        run_caller(caller, python ? python_caller() : shell_caller(), launcher_path());
    EXPECT_EQ(run.out, expected_supported_output());
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

TEST(ExampleCallers, FallBackWhenTheKernelHasNoLandlock) {
  RunOptions options;
  options.in_child = hide_landlock_in_child;
  for (const Caller caller : {Caller::Python, Caller::Shell}) {
    const bool python = caller == Caller::Python;
    SCOPED_TRACE(python ? "caller.py" : "caller.sh");
    const RunOutcome run =
        run_caller(caller, python ? python_caller() : shell_caller(), launcher_path(), options);
    // The probe line is still echoed when it reports no support; the reason and the fallback line
    // follow it.
    std::string expected = "probe: " + probe_line(0, false) + "\n";
    expected += std::string("confinement: not supported: ") + NO_LANDLOCK_REASON + "\n";
    expected += std::string(FALLBACK) + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, FALLBACK_STATUS);
  }
}

// A stand-in launcher whose probe writes `out` and ends with `status`; the
// callers must not rely on an answer that is not the launcher's.
struct BadProbe {
  const char* name;
  std::string out;
  int status;
  // The two reasons differ only for text that is not JSON: the Python caller tells this apart from
  // a wrong shape, while the shell caller reports both as a wrong shape.
  std::string python_reason;
  std::string shell_reason;
};

TEST(ExampleCallers, TreatAProbeLineOfTheWrongShapeAsNoConfinement) {
  const std::string not_one_line = "the probe did not write one line";
  const std::string wrong_shape = "the probe line is not the expected JSON object";
  const std::string no_landlock = "the probe line claims support without Landlock";
  const BadProbe cases[] = {
      {"no line at all", "", 1, not_one_line, not_one_line},
      {"no line feed", probe_line(7, true), 0, not_one_line, not_one_line},
      {"two lines", probe_line(7, true) + "\n" + probe_line(7, true) + "\n", 0, not_one_line,
       not_one_line},
      {"not JSON", "supported\n", 0, "the probe line is not JSON", wrong_shape},
      {"supported as a string",
       R"({"version":"0.35.0","landlock_abi":7,"supported":"true"})"
       "\n",
       0, wrong_shape, wrong_shape},
      {"an unknown member",
       R"({"version":"0.35.0","landlock_abi":7,"supported":true,"sandbox":"on"})"
       "\n",
       0, wrong_shape, wrong_shape},
      {"support claimed without Landlock", probe_line(0, true) + "\n", 0, no_landlock, no_landlock},
      {"support claimed with a failure status", probe_line(7, true) + "\n", 120, "probe status 120",
       "probe status 120"},
  };
  for (const BadProbe& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "probe.out", c.out);
    write_file(
        dir / "fake-launcher",
        "#!/bin/sh\ncat '" + (dir / "probe.out") + "'\nexit " + std::to_string(c.status) + "\n",
        std::filesystem::perms(0755));
    const std::string first = "probe: " + c.out.substr(0, c.out.find('\n'));

    const RunOutcome from_python =
        run_caller(Caller::Python, python_caller(), dir / "fake-launcher");
    expect_lines(from_python.out,
                 {first, "confinement: not supported: " + c.python_reason, FALLBACK});
    EXPECT_EQ(from_python.err, "");
    EXPECT_EQ(from_python.exit_status, FALLBACK_STATUS);

    const RunOutcome from_shell = run_caller(Caller::Shell, shell_caller(), dir / "fake-launcher");
    expect_lines(from_shell.out,
                 {first, "confinement: not supported: " + c.shell_reason, FALLBACK});
    EXPECT_EQ(from_shell.err, "");
    EXPECT_EQ(from_shell.exit_status, FALLBACK_STATUS);
  }
}

TEST(ExampleCallers, SayWhenNoLauncherIsFoundInPath) {
  ScratchDir empty;
  RunOptions options;
  // PATH holds one empty directory, so a launcher installed on the host cannot be found.
  options.environment = {"PATH=" + empty.path().string(), "LC_ALL=C"};
  for (const Caller caller : {Caller::Python, Caller::Shell}) {
    const bool python = caller == Caller::Python;
    SCOPED_TRACE(python ? "caller.py" : "caller.sh");
    // No argument: the launcher is looked up by its name.
    const RunOutcome run = python ? run_program({QLS_PYTHON3, python_caller()}, options)
                                  : run_program({"/bin/sh", shell_caller()}, options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "no launcher at quorlix-linux-sandbox\n");
    EXPECT_EQ(run.exit_status, 2);
  }
}

TEST(ExampleCallers, ShellCallerPassesShellcheck) {
  const RunOutcome run = run_program({QLS_SHELLCHECK, "--shell=sh", shell_caller()});
  // Shellcheck prints its findings on standard output, so a failure here shows them.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
}  // namespace qls::testing
