// SPDX-License-Identifier: Apache-2.0
// Where a workload runs and how its steps are judged. Each workload gets a
// workspace and a temporary folder, the two write roots, with TMPDIR, TMP,
// TEMP and HOME inside the second, and a folder beside them that no root
// covers. Every command runs under a wall-clock limit, so that a tool that
// waits forever on a refused connection fails the test instead of stalling.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {

// The launcher as it ships, built by the workloads' fixture.
inline std::string release_launcher() { return QLS_RELEASE_LAUNCHER; }
// A stand-in that takes the launcher's command line and confines nothing.
inline std::string launcher_that_confines_nothing() { return QLS_LAUNCHER_THAT_CONFINES_NOTHING; }

// One command of a workload. Paths in `dir`, `argv` and `shows` may use
// {ws}, {tmp} and {out} for the workspace, the temporary folder and the
// folder outside the roots.
struct Step {
  enum class Outcome { Works, Refused };
  std::string what;
  std::string dir;
  std::vector<std::string> argv;
  Outcome outcome = Outcome::Works;
  std::string shows = {};  // text its output must hold: a result, or the refusal's report
  std::vector<std::string> extra_roots = {};
};

// What went wrong in a workload: `broken` lists what had to work and did
// not; `escaped` what had to be refused and was not, and changes outside
// the roots. Both are empty when the workload did its job confined.
struct Findings {
  std::vector<std::string> broken;
  std::vector<std::string> escaped;

  [[nodiscard]] bool clean() const { return broken.empty() && escaped.empty(); }
  [[nodiscard]] std::string text() const;
};

class WorkloadSite {
 public:
  // `workspace` replaces the fresh workspace when given (a build tree made
  // by a fixture, for one).
  explicit WorkloadSite(std::string launcher, std::string workspace = {});

  [[nodiscard]] const std::string& workspace() const { return workspace_; }
  [[nodiscard]] const std::string& tmp() const { return tmp_; }
  [[nodiscard]] const std::string& outside() const { return outside_; }
  [[nodiscard]] std::string expand(std::string_view text) const;
  [[nodiscard]] std::vector<std::string> environment() const;

  // Runs `step` through the launcher in workspace-write mode, or without it.
  [[nodiscard]] RunOutcome confined(const Step& step, int seconds = 120) const;
  [[nodiscard]] RunOutcome unconfined(const Step& step, int seconds = 120) const;

  // Runs each step confined and notes each one that did not end as it
  // should; then notes any change beneath the outside folder.
  void run_steps(const std::vector<Step>& steps, Findings& findings) const;

 private:
  [[nodiscard]] RunOutcome run(const Step& step, int seconds, bool through_launcher) const;

  ScratchDir scratch_;
  std::string launcher_;
  std::string workspace_;
  std::string tmp_;
  std::string outside_;
};

// Whether the wall-clock limit ended the run.
bool ran_out_of_time(const RunOutcome& outcome);

// Judges one finished step: empty when it ended as `step` says, otherwise
// what happened instead.
std::string judge_step(const Step& step, const RunOutcome& outcome, std::string_view shows);

// Path, type, size and modification time of everything beneath `dir`, one
// line each, sorted: equal listings mean nothing there was changed.
std::string tree_listing(const std::string& dir);

}  // namespace qls::testing
