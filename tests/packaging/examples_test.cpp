// SPDX-License-Identifier: Apache-2.0
// The example callers, run against the built launcher: what they print when
// the kernel confines, when it cannot, and when the probe line is not what it
// should be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packaging_support.h"

namespace qls::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Compares line by line; an expected line ending in "*" needs only to begin
// with what precedes the star (the schema library words its own reasons).
void expect_lines(const std::string& out, const std::vector<std::string>& expected) {
  const std::vector<std::string> got = lines_of(out);
  ASSERT_EQ(got.size(), expected.size()) << out;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      EXPECT_TRUE(got[i].starts_with(want.substr(0, want.size() - 1))) << got[i];
    } else {
      EXPECT_EQ(got[i], want);
    }
  }
}

TEST(ExampleCallers, RunACommandInEachModeAndShowWhatItMayDo) {
  ASSERT_GT(kernel_landlock_abi(), 0) << "these tests expect a kernel with Landlock";
  for (const Caller caller : {Caller::Python, Caller::Shell}) {
    const bool python = caller == Caller::Python;
    SCOPED_TRACE(python ? "caller.py" : "caller.sh");
    const RunOutcome run =
        run_caller(caller, python ? python_caller() : shell_caller(), launcher_path());
    EXPECT_EQ(run.out, expected_supported_output(caller));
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
    std::string expected = "probe: " + probe_line(0, false) + "\n";
    if (python) expected += "probe line: valid against probe.schema.json\n";
    expected += std::string("confinement: not supported: ") + NO_LANDLOCK_REASON + "\n";
    expected += std::string(FALLBACK) + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, FALLBACK_STATUS);
  }
}

TEST(ExampleCallers, PythonCallerSaysSoWhenItCannotCheckTheSchema) {
  // A jsonschema module that cannot be imported, found before the real one.
  ScratchDir modules;
  write_file(modules / "jsonschema.py", "raise ImportError('jsonschema hidden by the test')\n");
  RunOptions options;
  options.environment = c_locale_environment();
  options.environment->push_back("PYTHONPATH=" + modules.path().string());
  const RunOutcome run = run_caller(Caller::Python, python_caller(), launcher_path(), options);

  std::string expected = expected_supported_output(Caller::Python);
  const std::string valid = "probe line: valid against probe.schema.json\n";
  expected.replace(expected.find(valid), valid.size(),
                   "probe line: not checked against probe.schema.json: the jsonschema module is "
                   "missing (Debian: python3-jsonschema)\n");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

// A stand-in launcher whose probe writes `out` and ends with `status`; the
// callers must not rely on an answer that is not the launcher's.
struct BadProbe {
  const char* name;
  std::string out;
  int status;
  std::string python_reason;
  std::vector<std::string> python_checks;  // what caller.py says of the schema
  std::string shell_reason;
};

TEST(ExampleCallers, TreatAProbeLineOfTheWrongShapeAsNoConfinement) {
  const std::string schema_rejects = "probe line: does not match probe.schema.json: *";
  const std::string not_one_line = "the probe did not write one line";
  const std::string wrong_shape = "the probe line is not the expected JSON object";
  const std::string mismatch = "the probe line does not match the schema";
  const BadProbe cases[] = {
      {"no line at all", "", 1, not_one_line, {}, not_one_line},
      {"no line feed", probe_line(7, true), 0, not_one_line, {}, not_one_line},
      {"two lines",
       probe_line(7, true) + "\n" + probe_line(7, true) + "\n",
       0,
       not_one_line,
       {},
       not_one_line},
      {"not JSON", "supported\n", 0, "the probe line is not JSON", {}, wrong_shape},
      {"supported as a string",
       R"({"version":"0.34.1","landlock_abi":7,"supported":"true"})"
       "\n",
       0,
       "the probe line lacks its members",
       {},
       wrong_shape},
      {"an unknown member",
       R"({"version":"0.34.1","landlock_abi":7,"supported":true,"sandbox":"on"})"
       "\n",
       0,
       mismatch,
       {schema_rejects},
       wrong_shape},
      {"support claimed without Landlock",
       probe_line(0, true) + "\n",
       0,
       mismatch,
       {schema_rejects},
       "the probe line claims support without Landlock"},
      {"support claimed with a failure status",
       probe_line(7, true) + "\n",
       120,
       "probe status 120",
       {"probe line: valid against probe.schema.json"},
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

    std::vector<std::string> python{first};
    python.insert(python.end(), c.python_checks.begin(), c.python_checks.end());
    python.push_back("confinement: not supported: " + c.python_reason);
    python.emplace_back(FALLBACK);
    const RunOutcome from_python =
        run_caller(Caller::Python, python_caller(), dir / "fake-launcher");
    expect_lines(from_python.out, python);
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
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
}  // namespace qls::testing
