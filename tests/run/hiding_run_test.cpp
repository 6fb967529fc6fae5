// SPDX-License-Identifier: Apache-2.0
// What hiding fixes at the start of a run: the folders on the way are read
// once, so what appears in them later (a hidden name that did not exist, or
// any new entry) is unreadable to the command, while what was there stays
// readable; and what the launcher cannot hide beneath /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {
namespace {

TEST(Hiding, WhatAppearsInAFolderOnTheWayAfterTheStartIsUnreadable) {
  ScratchDir dir;
  const std::string home = dir.make_dir("home");
  const std::string notes = dir.write_file("home/notes", "notes\n");
  const std::string sync = dir.make_dir("sync");
  const std::string ready = sync + "/ready";
  const std::string go = sync + "/go";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);

  // Once the command is confined and says so, the hidden name that did
  // not exist and a new sibling appear; then the command reads them.
  std::thread outside([&] {
    char byte = 0;
    const int from = ::open(ready.c_str(), O_RDONLY | O_CLOEXEC);
    if (from >= 0 && ::read(from, &byte, 1) == 1) {
      ::mkdir((home + "/.aws").c_str(), 0755);
      dir.write_file("home/.aws/credentials", "secret\n");
      dir.write_file("home/later", "later\n");
    }
    if (from >= 0) ::close(from);
    const int to = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
    if (to >= 0) {
      (void)!::write(to, "g", 1);
      ::close(to);
    }
  });
  const std::string script =
      "echo r > \"$1\"; read g < \"$2\"; for f in \"$3\" \"$4/.aws/credentials\" \"$4/later\"; do "
      "cat \"$f\" >/dev/null 2>&1 && echo \"read $f\" || echo \"not $f\"; done";
  const RunOutcome run =
      run_launcher({"--mode", "workspace-write", "--root", sync, "--hide", home + "/.aws", "--",
                    "/bin/sh", "-c", script, "sh", ready, go, notes, home});
  outside.join();
  EXPECT_EQ(run.out, lines({"read " + notes, "not " + home + "/.aws/credentials",
                            "not " + home + "/later"}));
  EXPECT_EQ(run.exit_status, 0) << run.err;
}

// The descriptors the launcher opens for the folders and their entries are
// all closed before the exec, and none of the caller's is closed with them,
// even one that lies among the numbers the entries get.
TEST(Hiding, TheCommandGetsTheDescriptorsItWasGivenAndNoOther) {
  ScratchDir dir;
  const std::string home = dir.make_dir("home");
  for (int i = 0; i < 40; ++i) dir.write_file("home/file" + std::to_string(i), "");
  RunOptions options;
  options.in_child = [] {
    // Free below, taken at 9: the entries' numbers run past it.
    ::close_range(3, ~0U, 0);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::dup2(fd, 9) != 9) ::_exit(254);
    ::close(fd);
  };
  for (const bool hiding : {false, true}) {
    SCOPED_TRACE(hiding ? "hiding" : "not hiding");
    std::vector<std::string> args{"--mode", "read-only"};
    if (hiding) args.insert(args.end(), {"--hide", home + "/file7"});
    args.insert(args.end(), {"--", inspect_path(), "fds", "read", home + "/file7"});
    const RunOutcome run = run_launcher(args, options);
    EXPECT_EQ(run.out,
              lines({"fds: 0 1 2 9", "read " + home + "/file7: " + (hiding ? "EACCES" : "ok")}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
  }
}

// What the hidden path takes with it: a device path at or beneath it loses
// its rule, the others keep theirs; the root of the tree takes everything,
// the command's own program included; --read / is the whole tree again.
TEST(Hiding, DevicesAndTheRootOfTheTree) {
  const std::string inspect = inspect_path();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"a device path hidden",
       {"--hide", "/dev/null"},
       lines({"write /dev/null: EACCES", "write /dev/zero: ok", "read /dev/urandom: ok"}),
       0},
      {"/dev hidden",
       {"--hide", "/dev"},
       lines({"write /dev/null: EACCES", "write /dev/zero: EACCES", "read /dev/urandom: EACCES"}),
       0},
      {"--read / reads everything",
       {"--read", "/"},
       lines({"write /dev/null: ok", "write /dev/zero: ok", "read /dev/urandom: ok"}),
       0},
      {"the root of the tree hidden", {"--hide", "/"}, "", 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--mode", "read-only"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--", inspect, "write", "/dev/null", "write", "/dev/zero", "read",
                             "/dev/urandom"});
    RunOptions options;
    if (c.status == 126) {
      // With nothing readable, a sanitizer build's leak check at the exit
      // cannot read /proc: it is left out, the launcher's report is not.
      std::vector<std::string> environment;
      std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
      for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.starts_with("ASAN_OPTIONS=")) {
          sanitizer = variable + ":detect_leaks=0";
        } else {
          environment.push_back(variable);
        }
      }
      environment.push_back(sanitizer);
      options.environment = environment;
    }
    const RunOutcome run = run_launcher(args, options);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    if (c.status == 126) {
      EXPECT_EQ(run.err, "quorlix-linux-sandbox: cannot run " + inspect +
                             ": Permission denied (os error 13)\n");
    }
  }
}

// --read grants reading beneath its directories, and the roots and the
// device paths keep their rights beside them; nothing else is readable.
TEST(Hiding, ReadDirectoriesLeaveTheRootsAndDevicesAsTheyAre) {
  ScratchDir dir;
  const std::string root = dir.make_dir("root");
  const std::string in_root = dir.write_file("root/file", "root\n");
  const std::string beside = dir.write_file("beside", "beside\n");
  const std::string inspect = inspect_path();
  const RunOutcome run = run_launcher({"--mode", "workspace-write",
                                       "--root", root,
                                       "--read", "/usr",
                                       "--read", "/proc",
                                       "--read", std::filesystem::path(inspect).parent_path(),
                                       "--",     inspect,
                                       "read",   in_root,
                                       "write",  root + "/new",
                                       "list",   root,
                                       "read",   beside,
                                       "list",   dir.path(),
                                       "read",   "/dev/zero",
                                       "write",  "/dev/null",
                                       "read",   "/usr/lib/os-release",
                                       "read",   "/etc/passwd"});
  EXPECT_EQ(
      run.out,
      lines({"read " + in_root + ": ok", "write " + root + "/new: ok", "list " + root + ": ok",
             "read " + beside + ": EACCES", "list " + dir.path() + ": EACCES", "read /dev/zero: ok",
             "write /dev/null: ok", "read /usr/lib/os-release: ok", "read /etc/passwd: EACCES"}));
  EXPECT_EQ(run.exit_status, 0) << run.err;
}

// /proc/self is a symbolic link: a hidden path through it is refused, and
// one through a process's own folder hides only that process's entries,
// with every process started later unable to read its own (documented).
TEST(Hiding, BeneathProcTheProcessesOfTheStartAreListed) {
  const std::string own = "/proc/" + std::to_string(::getpid());
  const std::string script =
      "cat \"$1/environ\" >/dev/null 2>&1 && echo read || echo not; "
      "cat /proc/self/status >/dev/null 2>&1 && echo own || echo not own; "
      "cat /proc/cpuinfo >/dev/null 2>&1 && echo cpuinfo || echo no cpuinfo";
  const RunOutcome run = run_launcher({"--mode", "read-only", "--hide", own + "/environ", "--",
                                       "/bin/sh", "-c", script, "sh", own});
  // Each cat is a process started after the listing of /proc: its own
  // entry, which /proc/self names, did not exist then.
  EXPECT_EQ(run.out, lines({"not", "not own", "cpuinfo"}));
  EXPECT_EQ(run.exit_status, 0) << run.err;
}

}  // namespace
}  // namespace qls::testing
