// SPDX-License-Identifier: Apache-2.0
// The confinement as the command sees it: what the kernel lets a command
// started by the launcher do, its children and a nested launcher included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {
namespace {

// The number of seccomp filters the test runner itself is under, which its
// children inherit; a command gets one more from each launcher it passed.
int own_seccomp_filters() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Seccomp_filters:", 0) == 0) return std::stoi(line.substr(16));
  }
  return 0;
}

// What `inspect status` shows under `layers` launchers.
std::string confined_status(int layers) {
  return "NoNewPrivs: 1\nSeccomp: 2\nSeccomp_filters: " +
         std::to_string(own_seccomp_filters() + layers) + "\n";
}

struct Fixture {
  ScratchDir dir;
  std::string root = dir.make_dir("root");
  std::string outside = dir.make_dir("outside");
};

TEST(Confinement, EveryCallTheFilterAndTheRulesetDenyFailsAndTheRestWorks) {
  Fixture f;
  const std::string outside_file = f.outside + "/file";
  const std::string root_file = f.root + "/file";
  const std::vector<std::string> checks = {inspect_path(), "status", "socket-inet", "socket-unix",
                                           "io-uring",     "write",  outside_file,  "write",
                                           root_file,      "write",  "/dev/null"};

  // Unconfined, every one of these works.
  ASSERT_EQ(own_seccomp_filters(), 0) << "the test runner must not be under seccomp";
  const RunOutcome free_run = run_program(checks);
  EXPECT_EQ(free_run.out,
            lines({"NoNewPrivs: 0", "Seccomp: 0", "Seccomp_filters: 0", "socket-inet: ok",
                   "socket-unix: ok", "io-uring: ok", "write " + outside_file + ": ok",
                   "write " + root_file + ": ok", "write /dev/null: ok"}));
  ASSERT_EQ(::unlink(outside_file.c_str()), 0);
  ASSERT_EQ(::unlink(root_file.c_str()), 0);

  struct Case {
    const char* mode;
    std::vector<std::string> roots;
    const char* in_root;
  };
  const Case cases[] = {
      {"workspace-write", {f.root}, "ok"},
      {"read-only", {}, "EACCES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunOutcome run = run_launcher(run_args(c.mode, c.roots, checks));
    EXPECT_EQ(run.out, confined_status(1) +
                           lines({"socket-inet: EPERM", "socket-unix: ok", "io-uring: EPERM",
                                  "write " + outside_file + ": EACCES",
                                  "write " + root_file + ": " + c.in_root, "write /dev/null: ok"}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_FALSE(path_exists(outside_file));
  }
}

TEST(Confinement, ChildOfTheCommandIsUnderBothLayers) {
  Fixture f;
  const std::string outside_file = f.outside + "/file";
  const std::string root_file = f.root + "/file";
  const RunOutcome run =
      run_launcher(run_args("workspace-write", {f.root},
                            {inspect_path(), "spawn", inspect_path(), "status", "socket-inet",
                             "write", outside_file, "write", root_file}));
  EXPECT_EQ(run.out,
            confined_status(1) + lines({"socket-inet: EPERM", "write " + outside_file + ": EACCES",
                                        "write " + root_file + ": ok"}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(Confinement, LauncherInsideAConfinedRunAddsALayerAndKeepsTheOuterOne) {
  Fixture f;
  const std::string both = f.dir.make_dir("root/both");
  // The inner run may write beneath `both` and `outside`, the outer run only beneath `root`.
  std::vector<std::string> inner =
      run_args("workspace-write", {both, f.outside},
               {inspect_path(), "status", "socket-inet", "write", both + "/file", "write",
                f.root + "/file", "write", f.outside + "/file"});
  inner.insert(inner.begin(), launcher_path());
  const RunOutcome run = run_launcher(run_args("workspace-write", {f.root}, inner));
  EXPECT_EQ(run.out,
            confined_status(2) + lines({"socket-inet: EPERM", "write " + both + "/file: ok",
                                        "write " + f.root + "/file: EACCES",
                                        "write " + f.outside + "/file: EACCES"}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
}  // namespace qls::testing
