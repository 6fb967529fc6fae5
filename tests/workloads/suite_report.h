// SPDX-License-Identifier: Apache-2.0
// Reading the JUnit-style XML reports that ctest and CPython's regression
// test runner write, so that a confined run of a suite can be held against
// its unconfined baseline test by test.
#pragma once

#include <map>
#include <span>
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

// A case whose outcome confinement changes on purpose, and why.
struct ExpectedDifference {
  std::string_view name;
  std::string_view unconfined;  // "passed", "failed" or "skipped"
  std::string_view confined;
  std::string_view reason;
};

// outcome_differences, less each expected difference that shows exactly as
// stated; one line for an expected difference that does not (its case
// missing, or the same either way), so that the list cannot go stale.
std::vector<std::string> unexpected_differences(const SuiteOutcomes& baseline,
                                                const SuiteOutcomes& confined,
                                                std::span<const ExpectedDifference> expected);

}  // namespace qls::testing
