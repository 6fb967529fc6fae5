// SPDX-License-Identifier: Apache-2.0
// Third-party test suites run confined, held test by test against the same
// suite run unconfined. Each gets what the caller's guide says such a suite
// needs beyond the workspace and the temporary folder: GoogleTest's stream
// capture writes to a fixed /tmp, and CPython's process pools keep their
// semaphores in /dev/shm. Without that folder as a root, the suite must
// fail the way the guide says.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "suite_report.h"
#include "workload_site.h"

namespace qls::testing {
namespace {

using Outcome = Step::Outcome;
constexpr int SUITE_SECONDS = 300;

// The GoogleTest tests that the fixture built: the stream-capture ones
// (repeat, test-part, death-test exceptions), files and folders, output
// files, and the tests driven by Python scripts.
std::vector<std::string> googletest_tests() {
  std::vector<std::string> names;
  std::string list = QLS_GOOGLETEST_TESTS;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string exactly_one_of(const std::vector<std::string>& names) {
  std::string pattern;
  for (const std::string& name : names) pattern += (pattern.empty() ? "" : "|") + name;
  return "^(" + pattern + ")$";
}

// Runs `step` one way or the other and reads the report it wrote to `report`.
SuiteOutcomes run_suite(const WorkloadSite& site, const Step& step, bool confined,
                        const std::string& report, Findings& findings) {
  const RunOutcome outcome =
      confined ? site.confined(step, SUITE_SECONDS) : site.unconfined(step, SUITE_SECONDS);
  if (ran_out_of_time(outcome)) {
    findings.broken.push_back(std::string(confined ? "confined" : "unconfined") +
                              ", the suite ran out of time:\n" + outcome.out + outcome.err);
  }
  return junit_outcomes(read_file(site.expand(report)));
}

using SuiteCommand = std::function<std::vector<std::string>(const std::string& report)>;

// Runs the suite unconfined, then confined with `extra_root` as one more
// root, and holds the outcomes against each other, case by case: every
// difference but the `expected` ones, and each of those that does not show,
// is a finding. Returns the unconfined outcomes.
SuiteOutcomes hold_against_baseline(const WorkloadSite& site, const std::string& name,
                                    const std::string& dir, const SuiteCommand& command,
                                    const std::string& extra_root, std::size_t least_cases,
                                    std::span<const ExpectedDifference> expected,
                                    Findings& findings) {
  const std::string baseline_report = "{tmp}/baseline.xml";
  const std::string confined_report = "{tmp}/confined.xml";
  SuiteOutcomes baseline =
      run_suite(site, {name, dir, command(baseline_report)}, false, baseline_report, findings);
  const SuiteOutcomes confined =
      run_suite(site, {name, dir, command(confined_report), Outcome::Works, "", {extra_root}}, true,
                confined_report, findings);
  if (baseline.size() < least_cases) {
    findings.broken.push_back("the unconfined run reported " + std::to_string(baseline.size()) +
                              " cases, fewer than " + std::to_string(least_cases));
  }
  for (const std::string& line : unexpected_differences(baseline, confined, expected)) {
    findings.broken.push_back(line);
  }
  return baseline;
}

Findings googletest_without_tmp(const std::string& launcher) {
  WorkloadSite site(launcher, QLS_GOOGLETEST_WORKSPACE);
  Findings findings;
  site.run_steps({{"stream capture without /tmp as a root",
                   "{ws}/build",
                   {"{ws}/build/googletest/gtest_repeat_test"},
                   Outcome::Refused,
                   "Failed to create tmp file /tmp/gtest_captured_stream"}},
                 findings);
  return findings;
}

Findings cpython_pools_without_dev_shm(const std::string& launcher) {
  WorkloadSite site(launcher);
  Findings findings;
  site.run_steps({{"a process pool without /dev/shm as a root",
                   "{ws}",
                   {"/usr/bin/python3", "-m", "test", "-v", "test_compileall", "-m",
                    "test_ddir_multiple_workers"},
                   Outcome::Refused,
                   "PermissionError"}},
                 findings);
  return findings;
}

TEST(ThirdPartySuites, GoogleTestPassesConfinedAsUnconfinedWithTmpAsARoot) {
  const WorkloadSite site(release_launcher(), QLS_GOOGLETEST_WORKSPACE);
  const std::vector<std::string> tests = googletest_tests();
  const auto run = [&tests](const std::string& report) {
    return std::vector<std::string>{"ctest",          "-R",  exactly_one_of(tests), "-j", "2",
                                    "--output-junit", report};
  };
  Findings findings;
  const SuiteOutcomes baseline =
      hold_against_baseline(site, "ctest", "{ws}/build", run, "/tmp", tests.size(), {}, findings);
  for (const auto& [name, outcome] : baseline) {
    if (outcome != "passed") {
      findings.broken.push_back(
          std::string(name).append(" ").append(outcome).append(" unconfined"));
    }
  }
  const Findings without_tmp = googletest_without_tmp(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
  EXPECT_TRUE(without_tmp.clean()) << without_tmp.text();
}

// The cases of these modules that fail confined on purpose, each with the
// refusal it meets; any other difference is a finding.
constexpr ExpectedDifference CPYTHON_REFUSED[] = {
    {"test.test_os.ProgramPriorityTests.test_set_get_priority", "passed", "failed",
     "it sets its own nice value by its pid, and the filter refuses setpriority for any pid but "
     "0: by number it cannot tell the process's own pid from another's"},
};

// Modules that touch files, folders, temporary files, subprocesses and
// process pools (compileall's workers). TestSendfile is left out: it
// serves over a TCP socket, which stays refused.
TEST(ThirdPartySuites, CPythonModulesGiveTheSameOutcomesConfinedWithDevShmAsARoot) {
  const WorkloadSite site(release_launcher());
  const auto run = [](const std::string& report) {
    return std::vector<std::string>{"/usr/bin/python3",
                                    "-m",
                                    "test",
                                    "-j2",
                                    "--timeout",
                                    "120",
                                    "--junit-xml",
                                    report,
                                    "-i",
                                    "test.test_os.TestSendfile.*",
                                    "test_tempfile",
                                    "test_shutil",
                                    "test_glob",
                                    "test_os",
                                    "test_pathlib",
                                    "test_compileall",
                                    "test_py_compile",
                                    "test_filecmp",
                                    "test_fileinput"};
  };
  // Some cases fail unconfined on some machines (hard links where the
  // test expects none), so the runner's status is not judged: the outcomes
  // are.
  Findings findings;
  hold_against_baseline(site, "regrtest", "{ws}", run, "/dev/shm", 1000, CPYTHON_REFUSED, findings);
  const Findings without_dev_shm = cpython_pools_without_dev_shm(release_launcher());
  EXPECT_TRUE(findings.clean()) << findings.text();
  EXPECT_TRUE(without_dev_shm.clean()) << without_dev_shm.text();
}

// Through a launcher that confines nothing, a suite that lacks its extra
// folder does not fail: the checks above would notice.
TEST(ThirdPartySuites, EachNoticesALauncherThatConfinesNothing) {
  for (const auto& check : {googletest_without_tmp, cpython_pools_without_dev_shm}) {
    const Findings findings = check(launcher_that_confines_nothing());
    EXPECT_TRUE(findings.broken.empty()) << findings.text();
    EXPECT_FALSE(findings.escaped.empty());
  }
}

}  // namespace
}  // namespace qls::testing
