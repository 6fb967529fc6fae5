// SPDX-License-Identifier: Apache-2.0
// Reading the JUnit-style XML reports that ctest and CPython's regression
// test runner write, so that a confined run of a suite can be held against
// its unconfined baseline test by test.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qls::testing {

// Each test case's name with its outcome: "passed", "failed" or "skipped".
using SuiteOutcomes = std::map<std::string, std::string>;

SuiteOutcomes junit_outcomes(std::string_view xml);

// One line for each test case whose outcome differs between the two
// reports, a case missing from either included.
std::vector<std::string> outcome_differences(const SuiteOutcomes& baseline,
                                             const SuiteOutcomes& confined);

}  // namespace qls::testing
