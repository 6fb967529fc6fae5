// SPDX-License-Identifier: Apache-2.0
#include "suite_report.h"

#include <utility>

namespace qls::testing {
namespace {

// The value of `name="..."` within `tag`, or empty. Attribute values are
// compared as written; both writers escape the same way in either run.
std::string attribute(std::string_view tag, std::string_view name) {
  // The leading space makes the whole attribute name match, so a search for `name` cannot land
  // inside `classname`. For `<testcase name="port-test"` the key is 7 characters long and found at
  // 9, so the value runs from 16 to the quote at 25.
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t start = tag.find(key);
  if (start == std::string_view::npos) return {};
  const std::size_t value = start + key.size();
  const std::size_t end = tag.find('"', value);
  if (end == std::string_view::npos) return {};
  return std::string(tag.substr(value, end - value));
}

// A case's outcome from its own tag and what it holds. Text content is
// escaped, so a "<failure" there is always an element. ctest marks a
// failure in the status attribute as well, CPython's runner only by the
// element.
std::string outcome(std::string_view tag, std::string_view body) {
  // The body is looked at before the status, since a case may say status="run" and still hold a
  // failure. The patterns have no closing bracket, so an element with attributes matches too. A
  // case with both a failure and a skip counts as failed.
  if (body.find("<failure") != std::string_view::npos ||
      body.find("<error") != std::string_view::npos) {
    return "failed";
  }
  if (body.find("<skipped") != std::string_view::npos) return "skipped";
  const std::string status = attribute(tag, "status");
  if (status == "fail") return "failed";
  if (status == "notrun" || status == "disabled") return "skipped";
  return "passed";
}

}  // namespace

SuiteOutcomes junit_outcomes(std::string_view xml) {
  SuiteOutcomes outcomes;
  constexpr std::string_view OPEN = "<testcase ";
  for (std::size_t at = xml.find(OPEN); at != std::string_view::npos;) {
    const std::size_t tag_end = xml.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = xml.substr(at, tag_end + 1 - at);
    const std::size_t next = xml.find(OPEN, tag_end);
    std::string_view body;
    // A self-closed case has no closing tag of its own. Searching for one would find a later
    // case's and take in what that case holds: a passed case followed by a skipped one would come
    // out skipped.
    if (!tag.ends_with("/>")) {
      const std::size_t close = xml.find("</testcase>", tag_end);
      body = xml.substr(tag_end + 1,
                        (close == std::string_view::npos ? xml.size() : close) - (tag_end + 1));
    }
    // Outcomes are keyed by name alone, so when a name occurs twice the later case replaces the
    // earlier one.
    outcomes[attribute(tag, "name")] = outcome(tag, body);
    at = next;
  }
  return outcomes;
}

std::vector<std::string> outcome_differences(const SuiteOutcomes& baseline,
                                             const SuiteOutcomes& confined) {
  std::vector<std::string> lines;
  for (const auto& [name, expected] : baseline) {
    const auto found = confined.find(name);
    // "missing" is no outcome that junit_outcomes gives, so an absent case differs from each
    // outcome it reports.
    const std::string seen = found == confined.end() ? "missing" : found->second;
    if (seen != expected) {
      lines.push_back(std::string(name)
                          .append(": ")
                          .append(expected)
                          .append(" unconfined, ")
                          .append(seen)
                          .append(" confined"));
    }
  }
  // Names in both maps were compared above, so this pass adds only those the baseline lacks. Their
  // lines follow the baseline's, each group in name order.
  for (const auto& [name, seen] : confined) {
    if (baseline.count(name) == 0) {
      lines.push_back(
          std::string(name).append(": missing unconfined, ").append(seen).append(" confined"));
    }
  }
  return lines;
}

std::vector<std::string> unexpected_differences(const SuiteOutcomes& baseline,
                                                const SuiteOutcomes& confined,
                                                std::span<const ExpectedDifference> expected) {
  SuiteOutcomes rest_baseline = baseline;
  SuiteOutcomes rest_confined = confined;
  std::vector<std::string> lines;
  // Lookups go to the full maps, not the shrinking copies, so an entry listed twice is judged the
  // same way both times.
  const auto seen = [](const SuiteOutcomes& outcomes, const std::string& name) {
    const auto found = outcomes.find(name);
    return found == outcomes.end() ? std::string("missing") : found->second;
  };
  for (const ExpectedDifference& difference : expected) {
    const std::string name(difference.name);
    const std::string was = seen(baseline, name);
    const std::string is = seen(confined, name);
    if (was != difference.unconfined || is != difference.confined) {
      lines.push_back(std::string(name)
                          .append(": ")
                          .append(was)
                          .append(" unconfined, ")
                          .append(is)
                          .append(" confined, where ")
                          .append(difference.unconfined)
                          .append(" unconfined and ")
                          .append(difference.confined)
                          .append(" confined is expected: ")
                          .append(difference.reason));
    }
    // The case leaves both copies even when it did not show as stated. Left in, a case that went
    // from passed to missing would get a second line from outcome_differences below.
    rest_baseline.erase(name);
    rest_confined.erase(name);
  }
  for (std::string& line : outcome_differences(rest_baseline, rest_confined))
    lines.push_back(std::move(line));
  return lines;
}

}  // namespace qls::testing
