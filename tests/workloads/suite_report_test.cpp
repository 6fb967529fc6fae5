// SPDX-License-Identifier: Apache-2.0
// The reports of both writers, ctest and CPython's runner, read into the
// outcomes the suite comparison relies on: a reader that saw every case as
// passed would make any two runs look the same.
#include "suite_report.h"

#include <gtest/gtest.h>

namespace qls::testing {
namespace {

TEST(SuiteReport, ReadsEachCaseOutcomeFromEitherWriter) {
  // Each case tests a different path. port-test has an escaped "&lt;failure&gt;" in its text and
  // must still pass. disabled_test holds only white space, so its skip can come only from
  // status="notrun". repeat_test is marked both by its status and by an element.
  const char* const ctest_report = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="3" failures="1">
	<testcase name="port-test" classname="port-test" time="0.1" status="run">
		<system-out>[ RUN ] x &lt;failure&gt; in text is not an element</system-out>
	</testcase>
	<testcase name="repeat_test" classname="repeat_test" time="0.1" status="fail">
		<failure message=""/>
	</testcase>
	<testcase name="disabled_test" classname="disabled_test" time="0" status="notrun">
	</testcase>
</testsuite>)xml";
  // All four cases say status="run", so only the elements inside them tell them apart. The
  // self-closed test_ok stands right before the skipped case, which catches a reader that runs on
  // into the next body. The literals join into one string with no line breaks between cases, so
  // the reader cannot depend on lines.
  const char* const cpython_report =
      R"xml(<testsuites><testsuite tests="4"><testcase name="test.a.T.test_ok" status="run" )xml"
      R"xml(result="completed" time="0.1" /><testcase name="test.a.T.test_skip" status="run" )xml"
      R"xml(result="completed" time="0"><skipped>Win32 specific test</skipped></testcase>)xml"
      R"xml(<testcase name="test.a.T.test_error" status="run" result="completed" time="0">)xml"
      R"xml(<error type="PermissionError" message="PermissionError: [Errno 13]" /></testcase>)xml"
      R"xml(<testcase name="test.a.T.test_fail" status="run" result="completed" time="0">)xml"
      R"xml(<failure type="AssertionError" message="AssertionError" /></testcase>)xml"
      R"xml(</testsuite></testsuites>)xml";
  // Whole maps are compared, so an extra or a lost case fails as well as a wrong outcome. The
  // parentheses around the expected map keep the macro from splitting it at its commas.
  EXPECT_EQ(junit_outcomes(ctest_report),
            (SuiteOutcomes{
                {"port-test", "passed"}, {"repeat_test", "failed"}, {"disabled_test", "skipped"}}));
  EXPECT_EQ(junit_outcomes(cpython_report), (SuiteOutcomes{{"test.a.T.test_ok", "passed"},
                                                           {"test.a.T.test_skip", "skipped"},
                                                           {"test.a.T.test_error", "failed"},
                                                           {"test.a.T.test_fail", "failed"}}));
  EXPECT_TRUE(junit_outcomes("").empty());
}

TEST(SuiteReport, ListsEveryCaseThatDiffersOrIsMissing) {
  // One name for each situation: `a` agrees, `b` changes, `c` is only in the baseline and `d` only
  // in the confined run.
  const SuiteOutcomes baseline{{"a", "passed"}, {"b", "failed"}, {"c", "passed"}};
  const SuiteOutcomes confined{{"a", "passed"}, {"b", "passed"}, {"d", "skipped"}};
  // The order is part of the check: baseline names first, then those found only confined.
  EXPECT_EQ(outcome_differences(baseline, confined),
            (std::vector<std::string>{"b: failed unconfined, passed confined",
                                      "c: passed unconfined, missing confined",
                                      "d: missing unconfined, skipped confined"}));
  EXPECT_TRUE(outcome_differences(baseline, baseline).empty());
}

// An expected difference hides that one case's difference and no other,
// and is itself reported when the case comes out any other way.
TEST(SuiteReport, HidesAnExpectedDifferenceOnlyWhenItShowsAsStated) {
  const ExpectedDifference refused[] = {{"p", "passed", "failed", "the call is refused"}};
  // Builds the whole line expected for `p` when it does not show as stated; `seen` is the part
  // that varies, such as "passed unconfined, missing confined". The rest repeats the entry in
  // `refused`, so the two must change together.
  const auto stale_line = [](const std::string& seen) {
    return "p: " + seen +
           ", where passed unconfined and failed confined is expected: the call is refused";
  };
  struct Case {
    const char* name;
    SuiteOutcomes baseline;
    SuiteOutcomes confined;
    std::vector<std::string> lines;
  };
  // Only the first two rows have `p` passing unconfined and failing confined, so they give no line
  // for `p`. In the others at least one side departs from that, and exactly one line must come
  // out, even where both runs agree or neither has the case.
  const Case cases[] = {
      {"as stated", {{"a", "passed"}, {"p", "passed"}}, {{"a", "passed"}, {"p", "failed"}}, {}},
      {"as stated, beside another difference",
       {{"a", "passed"}, {"p", "passed"}},
       {{"a", "failed"}, {"p", "failed"}},
       {"a: passed unconfined, failed confined"}},
      {"the same either way",
       {{"p", "passed"}},
       {{"p", "passed"}},
       {stale_line("passed unconfined, passed confined")}},
      {"failing unconfined too",
       {{"p", "failed"}},
       {{"p", "failed"}},
       {stale_line("failed unconfined, failed confined")}},
      {"missing confined",
       {{"p", "passed"}},
       {},
       {stale_line("passed unconfined, missing confined")}},
      {"missing from both", {}, {}, {stale_line("missing unconfined, missing confined")}},
  };
  for (const Case& c : cases) {
    // The rows share one EXPECT_EQ, so the trace is what names the row that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unexpected_differences(c.baseline, c.confined, refused), c.lines);
  }
  const SuiteOutcomes baseline{{"a", "passed"}};
  const SuiteOutcomes confined{{"a", "failed"}};
  // With nothing expected, no case is taken out and the result must equal the plain comparison.
  EXPECT_EQ(unexpected_differences(baseline, confined, {}),
            outcome_differences(baseline, confined));
}

}  // namespace
}  // namespace qls::testing
