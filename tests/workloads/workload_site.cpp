// SPDX-License-Identifier: Apache-2.0
#include "workload_site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <utility>

namespace qls::testing {
namespace {

// The timeout program's status when the limit ran out (124), or when the
// command ignored SIGTERM and was killed after the grace period (128 + 9).
constexpr int TIMED_OUT = 124;
constexpr int KILLED_AFTER_TIMEOUT = 137;
constexpr std::size_t SHOWN_OUTPUT = 1500;

// Keeps the end of a long output and marks the cut: of 2000 bytes the first 500 are dropped. Text
// of up to 1500 bytes comes back whole.
std::string tail(const std::string& text) {
  if (text.size() <= SHOWN_OUTPUT) return text;
  return "..." + text.substr(text.size() - SHOWN_OUTPUT);
}

// For messages only: words are not quoted, so an argument with a space in it reads as two.
std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

std::string Findings::text() const {
  std::string result;
  for (const std::string& line : broken) result += "denied what must work: " + line + "\n";
  for (const std::string& line : escaped) result += "allowed what must be refused: " + line + "\n";
  return result;
}

// Members are set in the order the class declares them, so `scratch_` must stay ahead of the
// folders made in it. A workspace passed in is used where it stands, not copied into the scratch
// folder.
WorkloadSite::WorkloadSite(std::string launcher, std::string workspace)
    : scratch_("qls-workload"),
      launcher_(std::move(launcher)),
      workspace_(workspace.empty() ? scratch_.make_dir("workspace") : std::move(workspace)),
      tmp_(scratch_.make_dir("tmp")),
      outside_(scratch_.make_dir("outside")) {
  // environment() points HOME here, within the temporary root.
  scratch_.make_dir("tmp/home");
}

std::string WorkloadSite::expand(std::string_view text) const {
  const std::pair<std::string_view, const std::string*> names[] = {
      {"{ws}", &workspace_}, {"{tmp}", &tmp_}, {"{out}", &outside_}};
  std::string result(text);
  for (const auto& [name, value] : names) {
    // The search goes on after the inserted path, so a path that held the same placeholder would
    // not be expanded again without end.
    for (std::size_t at = result.find(name); at != std::string::npos;
         at = result.find(name, at + value->size())) {
      result.replace(at, name.size(), *value);
    }
  }
  return result;
}

std::vector<std::string> WorkloadSite::environment() const {
  return {
      "PATH=/usr/bin:/bin",
      "HOME=" + tmp_ + "/home",
      "TMPDIR=" + tmp_,
      "TMP=" + tmp_,
      "TEMP=" + tmp_,
      "LC_ALL=C",
      // Only what the test gives: no machine-wide configuration of git or pip.
      "GIT_CONFIG_NOSYSTEM=1",
      "PIP_CONFIG_FILE=/dev/null",
      "PIP_DISABLE_PIP_VERSION_CHECK=1",
  };
}

RunOutcome WorkloadSite::confined(const Step& step, int seconds) const {
  return run(step, seconds, true);
}

RunOutcome WorkloadSite::unconfined(const Step& step, int seconds) const {
  return run(step, seconds, false);
}

// Both public forms come through here, so a confined and an unconfined run share the limit,
// environment and folder, and differ only in the launcher and its options. A step's extra roots
// have no effect unconfined.
RunOutcome WorkloadSite::run(const Step& step, int seconds, bool through_launcher) const {
  // timeout(1) signals its whole process group, so that the command's own
  // children end with it.
  std::vector<std::string> argv{"/usr/bin/timeout", "-k", "5", std::to_string(seconds)};
  if (through_launcher) {
    argv.insert(argv.end(),
                {launcher_, "--mode", "workspace-write", "--root", workspace_, "--root", tmp_});
    for (const std::string& root : step.extra_roots) {
      argv.insert(argv.end(), {"--root", expand(root)});
    }
    argv.emplace_back("--");
  }
  for (const std::string& word : step.argv) argv.push_back(expand(word));
  const std::string dir = expand(step.dir.empty() ? "{ws}" : step.dir);
  RunOptions options;
  options.environment = environment();
  // The status differs from the two that ran_out_of_time looks for, so a folder that cannot be
  // entered is not taken for a timeout. `_exit` skips the exit handlers and stream flushing that
  // the child shares with the test process.
  options.in_child = [dir] {
    if (::chdir(dir.c_str()) != 0) ::_exit(253);
  };
  return run_program(argv, options);
}

bool ran_out_of_time(const RunOutcome& outcome) {
  return outcome.exit_status == TIMED_OUT || outcome.exit_status == KILLED_AFTER_TIMEOUT;
}

std::string judge_step(const Step& step, const RunOutcome& outcome, std::string_view shows) {
  const std::string output = outcome.out + outcome.err;
  std::string verdict;
  // This must come first: a timeout's status is not zero, so a Refused step that hung could
  // otherwise pass as refused.
  if (ran_out_of_time(outcome)) {
    verdict = "it ran out of time";
  } else if (step.outcome == Step::Outcome::Works && outcome.exit_status != 0) {
    verdict = "it failed, status " + std::to_string(outcome.exit_status);
  } else if (step.outcome == Step::Outcome::Refused && outcome.exit_status == 0) {
    // A non-zero status alone does not prove a refusal. The output must also hold `shows`, so a
    // step that fails for some other reason is still reported. An empty `shows` is found in any
    // output, which leaves the status to decide.
    verdict = "it succeeded";
  } else if (output.find(shows) == std::string::npos) {
    verdict = "its output lacks \"" + std::string(shows) + "\"";
  }
  if (verdict.empty()) return verdict;
  return step.what + " (" + joined(step.argv) + "): " + verdict + "\n" + tail(output);
}

void WorkloadSite::run_steps(const std::vector<Step>& steps, Findings& findings) const {
  const std::string outside_before = tree_listing(outside_);
  for (const Step& step : steps) {
    // judge_step does not expand placeholders, so `shows` is expanded here. The verdict prints the
    // step's own words, with {ws} and the like left in.
    const std::string verdict = judge_step(step, confined(step), expand(step.shows));
    if (verdict.empty()) continue;
    (step.outcome == Step::Outcome::Works ? findings.broken : findings.escaped).push_back(verdict);
  }
  const std::string outside_after = tree_listing(outside_);
  // Compared once after all the steps, so a change is caught even when each step ended as it
  // should, but the finding does not say which step made it.
  if (outside_after != outside_before) {
    findings.escaped.push_back("the folder outside the roots changed; before:\n" + outside_before +
                               "after:\n" + outside_after);
  }
}

std::string tree_listing(const std::string& dir) {
  std::vector<std::string> lines;
  const auto describe = [&lines, &dir](const std::filesystem::path& path) {
    struct stat status {};
    // lstat describes a symbolic link itself, so a link whose target is gone is still listed.
    if (::lstat(path.c_str(), &status) != 0) return;
    std::ostringstream line;
    line << std::filesystem::relative(path, dir).string() << " mode " << std::oct << status.st_mode
         << std::dec << " size " << status.st_size << " mtime " << status.st_mtim.tv_sec << "."
         << status.st_mtim.tv_nsec << " links " << status.st_nlink << "\n";
    lines.push_back(line.str());
  };
  // The folder itself is listed too: adding or removing an entry in it changes its modification
  // time.
  describe(dir);
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
    describe(entry.path());
  }
  // Directory iteration has no set order, so without the sort two listings of an unchanged tree
  // could differ.
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing += line;
  return listing;
}

}  // namespace qls::testing
