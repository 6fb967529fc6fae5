// SPDX-License-Identifier: Apache-2.0
// Whole runs as on kernels with other Landlock ABIs: the emulator tells the
// launcher a version, the real kernel enforces the ruleset the launcher
// builds for it, and the command shows what that ruleset denies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "support/report_channel.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {
namespace {

constexpr char NO_LANDLOCK_LINE[] =
    "quorlix-linux-sandbox: cannot confine: this kernel has no Landlock \xE2\x80\x94 absent before "
    "Linux 5.13, or disabled at boot (`lsm=` without `landlock`); bubblewrap is the fallback\n";

// The launcher with `args`, told that the kernel's Landlock ABI is `abi`.
RunOutcome run_launcher_at_abi(int abi, const std::vector<std::string>& args,
                               const RunOptions& options = {}) {
  std::vector<std::string> argv{test_tool_path("abi_emulator"), std::to_string(abi), "--",
                                launcher_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

// A TCP listener on the loopback interface, so that a connect the rules
// allow succeeds; its port is `port`.
struct Listener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;

  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on the loopback interface");
    }
    port = ntohs(address.sin_port);
  }
};

// The command cannot make TCP sockets of its own (the filter refuses
// them), so it is handed two from before the launch, as descriptors 8 and 9.
void pass_tcp_sockets() {
  for (const int target : {8, 9}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::dup2(fd, target) != target) ::_exit(254);
    ::close(fd);
  }
}

TEST(AbiEmulation, WithoutLandlockTheCommandIsNeverStarted) {
  ScratchDir dir;
  const std::string marker = dir / "marker";
  for (const char* mode : {"read-only", "workspace-write"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> roots =
        std::string(mode) == "read-only" ? std::vector<std::string>{} : std::vector{dir.path()};
    const RunOutcome run =
        run_launcher_at_abi(0, run_args(mode, roots, {inspect_path(), "write", marker}));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, NO_LANDLOCK_LINE);
    EXPECT_EQ(run.exit_status, 120);
    EXPECT_FALSE(path_exists(marker));
  }
}

TEST(AbiEmulation, TheRulesetIsEnforcedBeforeTheFilterIsInstalled) {
  // In the other order the ruleset would be made and enforced under the
  // launcher's own filter; and a filter installed with any flag (logging
  // its refusals, spreading to threads) is another filter than the one
  // that was compiled. The emulator sees each confining call as it is made.
  ScratchDir dir;
  const std::string record = dir / "calls";
  for (const char* mode : {"read-only", "workspace-write"}) {
    SCOPED_TRACE(mode);
    const RunOutcome run =
        run_program({test_tool_path("abi_emulator"), "7", "--record", record, "--", launcher_path(),
                     "--mode", mode, "--", inspect_path(), "status"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    // The version is asked for first, once or more; then the two steps.
    std::istringstream calls(read_file(record));
    std::vector<std::string> steps;
    for (std::string call; std::getline(calls, call);) {
      if (call != "landlock_create_ruleset version") {
        steps.push_back(call);
      } else {
        EXPECT_TRUE(steps.empty()) << "a version query after " << steps.back();
      }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"landlock_restrict_self",
                                               "seccomp SECCOMP_SET_MODE_FILTER flags 0"}));
  }
}

TEST(AbiEmulation, RootCheckComesBeforeTheLandlockQuery) {
  ScratchDir dir;
  const std::string missing = dir / "missing";
  const RunOutcome run = run_launcher_at_abi(
      0, run_args("workspace-write", {missing}, {inspect_path(), "write", dir / "marker"}));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quorlix-linux-sandbox: --root " + missing +
                         " is not a directory\nusage:\n  quorlix-linux-sandbox --mode "
                         "read-only|workspace-write [--root <dir>]... -- <argv>...\n  "
                         "quorlix-linux-sandbox --probe\n");
  EXPECT_EQ(run.exit_status, 121);
  EXPECT_FALSE(path_exists(dir / "marker"));
}

TEST(AbiEmulation, AllowedSocketCheckComesBeforeTheLandlockQuery) {
  ScratchDir dir;
  const std::string file = dir.write_file("not-a-socket", "");
  const RunOutcome run =
      run_launcher_at_abi(0, {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket",
                              file, "--", inspect_path(), "write", dir / "marker"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quorlix-linux-sandbox: --allow-socket " + file +
                         " is not a socket or a directory\nusage:\n  quorlix-linux-sandbox --mode "
                         "read-only|workspace-write [--root <dir>]... -- <argv>...\n  "
                         "quorlix-linux-sandbox --probe\n");
  EXPECT_EQ(run.exit_status, 121);
  EXPECT_FALSE(path_exists(dir / "marker"));
}

// Isolation a kernel cannot give is refused, in both modes, before the
// command starts: never a run with less than was asked for.
TEST(AbiEmulation, IsolationTheKernelLacksIsRefused) {
  struct Case {
    int abi;
    std::vector<std::string> scopes;
    const char* missing;
    int needs;
    const char* release;
  };
  const Case cases[] = {
      {2, {"signals"}, "scoping signals", 6, "6.12"},
      {5, {"signals"}, "scoping signals", 6, "6.12"},
      {2, {"abstract-sockets"}, "scoping abstract unix sockets", 6, "6.12"},
      {5, {"abstract-sockets", "signals"}, "scoping signals", 6, "6.12"},
      {2, {"path-sockets"}, "refusing pathname unix sockets made outside the sandbox", 9, "7.1"},
      {6,
       {"signals", "path-sockets"},
       "refusing pathname unix sockets made outside the sandbox",
       9,
       "7.1"},
      {8, {"path-sockets"}, "refusing pathname unix sockets made outside the sandbox", 9, "7.1"},
  };
  ScratchDir dir;
  const std::string marker = dir / "marker";
  for (const Case& c : cases) {
    for (const char* mode : {"read-only", "workspace-write"}) {
      SCOPED_TRACE("ABI " + std::to_string(c.abi) + ", " + c.scopes.back() + ", " + mode);
      std::vector<std::string> args{"--mode", mode};
      for (const std::string& scope : c.scopes) args.insert(args.end(), {"--scope", scope});
      if (std::string(mode) == "workspace-write") args.insert(args.end(), {"--root", dir.path()});
      args.insert(args.end(), {"--", inspect_path(), "write", marker});
      const RunOutcome run = run_launcher_at_abi(c.abi, args);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, std::string("quorlix-linux-sandbox: cannot confine: ") + c.missing +
                             " needs Landlock ABI " + std::to_string(c.needs) + " (Linux " +
                             c.release + "), and this kernel has ABI " + std::to_string(c.abi) +
                             "\n");
      EXPECT_EQ(run.exit_status, 120);
      EXPECT_FALSE(path_exists(marker));
    }
  }
}

// A caller that reads the report channel learns the same, from the Landlock step.
TEST(AbiEmulation, IsolationTheKernelLacksIsRefusedOnTheReportChannel) {
  const ChannelRun run =
      run_with_channel({test_tool_path("abi_emulator"), "2", "--", launcher_path(), "--report-fd",
                        std::to_string(CHANNEL_FD), "--scope", "signals", "--mode", "read-only",
                        "--", inspect_path(), "exit", "0"});
  const std::string message =
      "cannot confine: scoping signals needs Landlock ABI 6 (Linux 6.12), and this kernel has "
      "ABI 2";
  EXPECT_EQ(run.run.err, "quorlix-linux-sandbox: " + message + "\n");
  EXPECT_EQ(run.run.exit_status, 120);
  EXPECT_EQ(decode_channel_line(run.channel), (ChannelLine{120, "landlock", 0, message}));
}

// What a command under the launcher may do when the launcher was told `abi`.
struct AbiCase {
  int abi;
  const char* truncate_outside;  // truncation is handled from ABI 3
  const char* rename_in_root;    // moving between directories is granted from ABI 2
  const char* tcp;               // TCP bind and connect are handled from ABI 4
};

void expect_enforced_as(const AbiCase& c) {
  ScratchDir dir;
  const std::string root = dir.make_dir("root");
  dir.make_dir("root/from");
  dir.make_dir("root/to");
  dir.make_dir("outside");
  const std::string outside_file = dir.write_file("outside/file", "content", 0666);
  const std::string root_file = dir.write_file("root/file", "content");
  const std::string moved_from = dir.write_file("root/from/moved", "content");
  const std::string moved_to = root + "/to/moved";
  const std::string outside_new = dir / "outside/new";
  const Listener listener;

  RunOptions options;
  options.in_child = pass_tcp_sockets;
  const RunOutcome run = run_launcher_at_abi(
      c.abi,
      run_args("workspace-write", {root},
               {inspect_path(), "status", "truncate", outside_file, "truncate", root_file, "rename",
                moved_from, moved_to, "tcp-bind", "8", "tcp-connect", "9",
                std::to_string(listener.port), "write", outside_new}),
      options);
  // Two filters: the emulator's and the launcher's.
  EXPECT_EQ(run.out, lines({"NoNewPrivs: 1", "Seccomp: 2", "Seccomp_filters: 2",
                            "truncate " + outside_file + ": " + c.truncate_outside,
                            "truncate " + root_file + ": ok",
                            "rename " + moved_from + " " + moved_to + ": " + c.rename_in_root,
                            std::string("tcp-bind: ") + c.tcp, std::string("tcp-connect: ") + c.tcp,
                            "write " + outside_new + ": EACCES"}));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(AbiEmulation, EachAbiEnforcesWhatItKnowsAndTheRunWorks) {
  // clang-format off
  const AbiCase cases[] = {
      {1,  "ok",     "EXDEV", "ok"},
      {2,  "ok",     "ok",    "ok"},
      {3,  "EACCES", "ok",    "ok"},
      {4,  "EACCES", "ok",    "EACCES"},
      {9,  "EACCES", "ok",    "EACCES"},
  };
  // Beyond the build machine's own ABI the emulator cannot go: from ABI 10
  // the launcher hands the kernel UDP rights that an older one refuses.
  // clang-format on
  for (const AbiCase& c : cases) {
    SCOPED_TRACE("ABI " + std::to_string(c.abi));
    expect_enforced_as(c);
  }
}

// Hiding needs only the rights every ABI has: on each, in both modes, the
// hidden file and folder stay unreadable while their siblings, the root
// and what the read directories hold are read as before.
TEST(AbiEmulation, EachAbiHidesWhatIsHiddenAndReadsTheRest) {
  ScratchDir dir;
  const std::string home = dir.make_dir("home");
  dir.make_dir("home/.ssh");
  const std::string root = dir.make_dir("home/proj");
  const std::string key = dir.write_file("home/.ssh/id", "secret");
  const std::string netrc = dir.write_file("home/.netrc", "secret");
  const std::string notes = dir.write_file("home/notes", "notes");
  const std::string inspect_dir = std::filesystem::path(inspect_path()).parent_path();
  for (const int abi : {1, 2, 3, 4, 9}) {
    for (const bool narrowed : {false, true}) {
      for (const char* mode : {"read-only", "workspace-write"}) {
        SCOPED_TRACE("ABI " + std::to_string(abi) + ", " + mode + (narrowed ? ", --read" : ""));
        std::vector<std::string> args{"--mode", mode, "--hide", home + "/.ssh", "--hide", netrc};
        if (std::string(mode) == "workspace-write") args.insert(args.end(), {"--root", root});
        if (narrowed) {
          // /proc for a sanitizer build's leak check as inspect ends.
          args.insert(args.end(),
                      {"--read", "/usr", "--read", "/proc", "--read", inspect_dir, "--read", home});
        }
        args.insert(args.end(),
                    {"--", inspect_path(), "read", key, "read", netrc, "list", home + "/.ssh",
                     "read", notes, "list", home, "write", root + "/new", "read", "/etc/hostname"});
        const RunOutcome run = run_launcher_at_abi(abi, args);
        const bool writes = std::string(mode) == "workspace-write";
        EXPECT_EQ(
            run.out,
            lines({"read " + key + ": EACCES", "read " + netrc + ": EACCES",
                   "list " + home + "/.ssh: ok", "read " + notes + ": ok", "list " + home + ": ok",
                   "write " + root + "/new: " + (writes ? "ok" : "EACCES"),
                   std::string("read /etc/hostname: ") + (narrowed ? "EACCES" : "ok")}));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
      }
    }
  }
}

}  // namespace
}  // namespace qls::testing
