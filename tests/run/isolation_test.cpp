// SPDX-License-Identifier: Apache-2.0
// Isolation from the user's other processes on the running kernel: what a
// command started with --scope (and --allow-socket) can still reach outside
// its sandbox, against the same run without the option. A kernel too old for
// an option must refuse the run, with status 120 and a text naming what is
// missing, and never start the command.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/landlock_hiding.h"
#include "support/network.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/victim.h"

namespace qls::testing {
namespace {

// The launcher's arguments: `options` (scopes, sockets, roots) and a
// read-only or workspace-write run of `command`.
std::vector<std::string> isolated_run(const std::vector<std::string>& options,
                                      const std::vector<std::string>& command) {
  const bool has_root = std::find(options.begin(), options.end(), "--root") != options.end();
  std::vector<std::string> args{"--mode", has_root ? "workspace-write" : "read-only"};
  args.insert(args.end(), options.begin(), options.end());
  args.emplace_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::string refusal(const std::string& what, int first_abi, const std::string& release) {
  return "quorlix-linux-sandbox: cannot confine: " + what + " needs Landlock ABI " +
         std::to_string(first_abi) + " (Linux " + release + "), and this kernel has ABI " +
         std::to_string(kernel_landlock_abi()) + "\n";
}

// A run the kernel cannot isolate: refused before the command starts.
void expect_refused(const RunOutcome& run, const std::string& text) {
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, text);
  EXPECT_EQ(run.exit_status, 120);
}

void expect_ran(const RunOutcome& run, const std::string& out) {
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

// A listening unix socket made by the test runner, outside every sandbox.
struct Listener {
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  explicit Listener(const std::string& name) {
    const UnixAddress address = unix_address(name);
    if (::bind(fd.get(), address.get(), address.size) != 0 || ::listen(fd.get(), 8) != 0) {
      throw std::runtime_error("cannot listen on " + name);
    }
  }
};

// An abstract name no other run uses.
std::string abstract_name(const std::string& what) {
  return "@qls-isolation-" + std::to_string(::getpid()) + "-" + what;
}

class Isolation : public ::testing::Test {
 protected:
  void SetUp() override {
    abi_ = kernel_landlock_abi();
    if (abi_ == 0) GTEST_SKIP() << "this kernel has no Landlock";
  }
  int abi_ = 0;
};

// The victim the isolation tests judge by: its log tells a signal that
// reached it from an end by anything else, and a signal that only passes.
TEST(Victim, LogsEachSignalThatReachesItAndHowItEnded) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent one after the other by the test
    const char* log;
  };
  const Case cases[] = {
      {"nothing sent", {}, "running\n"},
      {"a signal that ends it", {SIGTERM}, "SIGTERM\nend: SIGTERM\n"},
      {"a signal ignored by default", {SIGWINCH}, "SIGWINCH\nrunning\n"},
      {"two stops, each followed by SIGCONT, then an end",
       {SIGTSTP, SIGCONT, SIGTSTP, SIGCONT, SIGINT},
       "SIGTSTP\nSIGCONT\nSIGTSTP\nSIGCONT\nSIGINT\nend: SIGINT\n"},
      {"SIGKILL, which it cannot see", {SIGKILL}, "end: SIGKILL\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Victim victim;
    for (const int signal_number : c.signals) {
      ASSERT_EQ(::kill(victim.pid(), signal_number), 0);
      // Each one acted on before the next is sent.
      (void)victim.log(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(victim.log(), c.log);
  }
}

TEST_F(Isolation, SignalsReachOutsideOnlyWithoutTheScope) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* outside;  // kill of the victim
    const char* victim_log;
  };
  const char* const killed = "SIGTERM\nend: SIGTERM\n";
  const Case cases[] = {
      {"without a scope", {}, "ok", killed},
      {"with --scope signals", {"--scope", "signals"}, "EPERM", "running\n"},
      // The other scope leaves signals alone.
      {"with --scope abstract-sockets", {"--scope", "abstract-sockets"}, "ok", killed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Victim victim;
    const std::string pid = std::to_string(victim.pid());
    const RunOutcome run = run_launcher(isolated_run(
        c.options, {inspect_path(), "kill", pid, std::to_string(SIGTERM), "kill-child", "15"}));
    if (abi_ < 6 && !c.options.empty()) {
      expect_refused(run, refusal(c.options[1] == "signals" ? "scoping signals"
                                                            : "scoping abstract unix sockets",
                                  6, "6.12"));
      EXPECT_EQ(victim.log(), "running\n");
      continue;
    }
    // The command's own child is inside the sandbox and can always be signalled.
    expect_ran(run, lines({"kill " + pid + " 15: " + c.outside, "kill-child 15: ok"}));
    EXPECT_EQ(victim.log(), c.victim_log);
  }
}

TEST_F(Isolation, AbstractSocketsMadeOutsideAreRefusedOnlyWithTheScope) {
  ScratchDir dir;
  const std::string outside = abstract_name("outside");
  const std::string inside = abstract_name("inside");
  const Listener abstract_listener(outside);
  const std::string path_socket = dir / "path.sock";
  const Listener path_listener(path_socket);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* outside;
  };
  const Case cases[] = {
      {"without a scope", {}, "ok"},
      {"with --scope abstract-sockets", {"--scope", "abstract-sockets"}, "EPERM"},
      {"with --scope signals", {"--scope", "signals"}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh inside name for each run: the last run's listener is gone with it.
    const std::string own = inside + "-" + std::to_string(&c - cases);
    const RunOutcome run =
        run_launcher(isolated_run(c.options, {inspect_path(), "unix-connect", outside, "unix-serve",
                                              own, "unix-connect", path_socket}));
    if (abi_ < 6 && !c.options.empty()) {
      expect_refused(run, refusal(c.options[1] == "signals" ? "scoping signals"
                                                            : "scoping abstract unix sockets",
                                  6, "6.12"));
      continue;
    }
    // A socket the command makes itself stays reachable, and pathname
    // sockets are another matter.
    expect_ran(run, lines({"unix-connect " + outside + ": " + c.outside,
                           "unix-serve " + own + ": ok", "unix-connect " + path_socket + ": ok"}));
  }
}

TEST_F(Isolation, PathSocketsMadeOutsideAreRefusedButTheAllowedOnes) {
  ScratchDir dir;
  const std::string listed = dir / "listed.sock";
  const std::string unlisted = dir / "unlisted.sock";
  const std::string in_dir = dir.make_dir("allowed") + "/in-dir.sock";
  const Listener listed_listener(listed);
  const Listener unlisted_listener(unlisted);
  const Listener in_dir_listener(in_dir);
  const std::string root = dir.make_dir("root");
  const std::string own = root + "/own.sock";
  const std::string abstract = abstract_name("path-sockets");
  const Listener abstract_listener(abstract);
  const std::vector<std::string> command = {
      inspect_path(), "unix-connect", listed, "unix-connect", in_dir,  "unix-connect",
      unlisted,       "unix-serve",   own,    "unix-connect", abstract};

  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool scoped;
    const char* listed;
    const char* in_dir;
    const char* unlisted;
  };
  const Case cases[] = {
      {"without a scope: every socket", {"--root", root}, false, "ok", "ok", "ok"},
      {"with --scope path-sockets and the sockets allowed",
       {"--scope", "path-sockets", "--root", root, "--allow-socket", listed, "--allow-socket",
        dir / "allowed"},
       true,
       "ok",
       "ok",
       "EACCES"},
      {"with --scope path-sockets alone",
       {"--root", root, "--scope", "path-sockets"},
       true,
       "EACCES",
       "EACCES",
       "EACCES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(own.c_str());
    const RunOutcome run = run_launcher(isolated_run(c.options, command));
    if (abi_ < 9 && c.scoped) {
      expect_refused(run,
                     refusal("refusing pathname unix sockets made outside the sandbox", 9, "7.1"));
      EXPECT_FALSE(path_exists(own)) << "the command ran";
      continue;
    }
    expect_ran(run, lines({"unix-connect " + listed + ": " + c.listed,
                           "unix-connect " + in_dir + ": " + c.in_dir,
                           "unix-connect " + unlisted + ": " + c.unlisted,
                           "unix-serve " + own + ": ok", "unix-connect " + abstract + ": ok"}));
  }
}

TEST_F(Isolation, AllThreeTogetherAsOneRequest) {
  Victim victim;
  const std::string pid = std::to_string(victim.pid());
  const std::string outside = abstract_name("all");
  const Listener listener(outside);
  ASSERT_TRUE(listener.fd.valid());
  const RunOutcome run =
      run_launcher(isolated_run({"--scope", "path-sockets", "--scope", "signals", "--scope",
                                 "abstract-sockets", "--scope", "signals"},
                                {inspect_path(), "kill", pid, "15", "unix-connect", outside}));
  if (abi_ < 6) {
    expect_refused(run, refusal("scoping signals", 6, "6.12"));
  } else if (abi_ < 9) {
    expect_refused(run,
                   refusal("refusing pathname unix sockets made outside the sandbox", 9, "7.1"));
  } else {
    expect_ran(run, lines({"kill " + pid + " 15: EPERM", "unix-connect " + outside + ": EPERM"}));
  }
  EXPECT_EQ(victim.log(), "running\n");
}

}  // namespace
}  // namespace qls::testing
