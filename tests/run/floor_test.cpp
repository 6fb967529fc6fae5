// SPDX-License-Identifier: Apache-2.0
// The benchmark's floor program (bench/floor.c) is measured as the least
// the launcher's confinement can cost, so it must confine exactly as the
// launcher does: a floor that asks the kernel for less work (fewer rules, a
// shorter filter, wider rights) would make the launcher look slower than it
// is. What a command can do under each is compared on the real kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {
namespace {

std::string renamed(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(FloorProgram, ConfinesTheCommandAsTheLauncherDoes) {
  ScratchDir dir;
  const std::string root = dir.make_dir("root");
  const std::string outside = dir.make_dir("outside");
  // Each program gets fresh paths, so that one's writes cannot decide the other's answers.
  const auto checks = [&](const std::string& name) {
    return std::vector<std::string>{
        inspect_path(), "status", "socket-inet", "socket-unix", "io-uring", "write",
        outside + "/" + name, "write", root + "/" + name, "write", "/dev/null", "truncate",
        "/dev/null", "fds", "signals",
        // A device node in a root would open the device past every rule:
        // roots never get the right to make one.
        "spawn", "/usr/bin/mknod", root + "/" + name + "-node", "c", "1", "3"};
  };

  // Unconfined, everything works: each check below can tell a difference.
  const RunOutcome free_run = run_program(checks("free"));
  ASSERT_EQ(free_run.exit_status, 0) << free_run.err;
  ASSERT_NE(free_run.out.find("socket-inet: ok"), std::string::npos) << free_run.out;

  for (const std::vector<std::string>& roots : {std::vector<std::string>{}, {root}}) {
    const std::string mode = roots.empty() ? "read-only" : "workspace-write";
    SCOPED_TRACE(mode);
    std::vector<std::string> on_floor = run_args(mode, roots, checks("floor-" + mode));
    on_floor.insert(on_floor.begin(), QLS_FLOOR_PROGRAM);
    const RunOutcome floor = run_program(on_floor);
    const RunOutcome launcher = run_launcher(run_args(mode, roots, checks("launcher-" + mode)));

    // The same answers, but for the names of the paths.
    EXPECT_NE(launcher.out, free_run.out);
    EXPECT_EQ(renamed(floor.out, "floor-", "launcher-"), launcher.out);
    EXPECT_EQ(renamed(floor.err, "floor-", "launcher-"), launcher.err);
    EXPECT_EQ(floor.exit_status, launcher.exit_status);
    EXPECT_NE(launcher.exit_status, 0) << "mknod in a root must fail under the launcher";
  }
}

// The floor built with the seed's rule set refuses what that rule set
// refuses and no more: a call only the table refuses (renice of another
// process, the shell that runs it) works under it and fails under the floor,
// so the two measure the table's own cost and nothing else.
TEST(FloorProgram, BuiltWithTheSeedsRuleSetRefusesOnlyWhatItRefuses) {
  const std::vector<std::string> renice = {"/bin/sh", "-c", "renice -n 1 -p $$ >/dev/null 2>&1"};
  const auto under = [&](const char* program, const std::vector<std::string>& command) {
    std::vector<std::string> args = run_args("read-only", {}, command);
    args.insert(args.begin(), program);
    return run_program(args);
  };
  ASSERT_EQ(run_program(renice).exit_status, 0);
  EXPECT_EQ(under(QLS_FLOOR_SEED_PROGRAM, renice).exit_status, 0);
  EXPECT_NE(under(QLS_FLOOR_PROGRAM, renice).exit_status, 0);

  const std::vector<std::string> sockets = {inspect_path(), "socket-inet", "socket-unix",
                                            "io-uring"};
  const RunOutcome seed = under(QLS_FLOOR_SEED_PROGRAM, sockets);
  const RunOutcome table = under(QLS_FLOOR_PROGRAM, sockets);
  EXPECT_EQ(seed.out, table.out);
  EXPECT_NE(seed.out, run_program(sockets).out);
}

}  // namespace
}  // namespace qls::testing
