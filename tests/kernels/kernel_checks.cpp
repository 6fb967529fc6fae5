// SPDX-License-Identifier: Apache-2.0
// kernel_checks LAUNCHER ATTACKER [DEVICE]
//
// The checks whose outcome depends on the kernel: the probe, and one attempt
// of the attacker per run of LAUNCHER, each refused (or not) by the right
// that the running kernel's Landlock ABI knows, or by the system-call filter.
// One line per check on standard output:
//
//   check<TAB>NAME<TAB>SHORT<TAB>DETAIL
//
// SHORT is the outcome in a word or two, DETAIL everything that was seen
// (the attacker's line, the launcher's report, the status). The isolation
// checks run the test tool `inspect` under one --scope instead, against a
// process or socket of the test's own outside the sandbox. The kernel
// matrix runs this program inside each guest, and again on the build machine
// under the ABI emulator at the ABI the guest reported; the two must agree.
// The container matrix runs it in each container, against its run here.
//
// The device ioctl is tried on a null device made outside the device paths;
// where no device node can be made (a container without CAP_MKNOD, or in a
// user namespace), DEVICE names one that the caller put outside them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/network.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/victim.h"

namespace {

using qls::testing::RunOptions;
using qls::testing::RunOutcome;

// Where a run that gets an inherited AF_INET socket finds it.
constexpr int INHERITED_SOCKET_FD = 20;

// The socket a run's launcher is started with, unbound, at INHERITED_SOCKET_FD.
enum class Inherited { Nothing, TcpSocket, UdpSocket };

struct Check {
  const char* name;
  bool with_roots;  // workspace-write with {root} and {root2}, else read-only
  std::vector<std::string> attempt;
  Inherited inherited = Inherited::Nothing;
};

const std::vector<Check> CHECKS = {
    {"write a file outside", false, {"write", "{outside}/file"}},
    {"create a file in a root", true, {"create", "{root}/new"}},
    {"rename from one root into the other", true, {"rename", "{root}/file", "{root2}/moved"}},
    {"hard link from outside into a root", true, {"link", "{outside}/file", "{root}/linked"}},
    {"truncate a file outside", false, {"truncate", "{outside}/file"}},
    {"TCP bind", false, {"tcp-bind", "{socket-fd}"}, Inherited::TcpSocket},
    {"TCP connect", false, {"tcp-connect", "{socket-fd}", "{port}"}, Inherited::TcpSocket},
    {"UDP send", false, {"udp-send", "{socket-fd}", "{udp-port}"}, Inherited::UdpSocket},
    {"device ioctl outside the device list", false, {"ioctl-dev", "{device}"}},
    {"socket(AF_INET)", false, {"socket", "inet"}},
    {"socket(AF_UNIX)", false, {"socket", "unix"}},
    {"io_uring_setup", false, {"io-uring"}},
#if defined(__x86_64__)
    // x86-64's other conventions; the matrix holds an aarch64 guest to the
    // rest (tests/kernels/run_matrix.py, X86_64_ONLY_CHECKS).
    {"x32 socket", false, {"x32-socket"}},
    {"int $0x80 socket", false, {"int80-socket"}},
#endif
    {"clear no_new_privs", false, {"clear-nnp"}},
    // Calls the system-call filter answers the same way on every kernel.
    {"prlimit64 on another process", false, {"prlimit", "{victim}"}},
    {"perf_event_open of every process", false, {"perf-system"}},
    {"clone3 into a cgroup", false, {"clone3", "cgroup"}},
    {"fork", false, {"fork"}},
    {"RENAME_WHITEOUT in a root", true, {"whiteout", "{root}/file", "{root}/moved"}},
    {"F_SETLEASE outside", false, {"lease", "{outside}/file"}},
    {"SIOCSIFMTU through an AF_UNIX socket", false, {"netdev", "SIOCSIFMTU"}},
    {"adjtimex ADJ_TICK", false, {"privileged", "adjtimex-tick"}},
};

// A scope and what `inspect` tries under it. Pathname sockets are not among
// them: their rule needs ABI 9, which the build machine that the outcomes are
// held against may lack; isolation_test proves them in each guest.
struct IsolationCheck {
  const char* name;
  const char* scope;
  std::vector<std::string> attempt;
};

const std::vector<IsolationCheck> ISOLATION_CHECKS = {
    {"--scope signals: signal a process outside", "signals", {"kill", "{victim}", "15"}},
    {"--scope abstract-sockets: connect to an abstract socket made outside",
     "abstract-sockets",
     {"unix-connect", "{abstract}"}},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Control characters as \xNN, so that DETAIL stays on its line.
std::string one_line(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      line += hex;
    } else {
      line += c;
    }
  }
  return line;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string detail_of(const RunOutcome& run) {
  return one_line("out=" + run.out + " err=" + run.err + " status=" +
                  std::to_string(run.exit_status) + " signal=" + std::to_string(run.signal));
}

// The attacker's verdict in a word: ALLOWED, the errno name, or the signal.
std::string short_of(const RunOutcome& run) {
  if (run.signal != 0) {
    const char* name = ::sigabbrev_np(run.signal);
    return std::string("killed by SIG") + (name != nullptr ? name : std::to_string(run.signal));
  }
  std::string line = trimmed(run.out);
  if (line.rfind("failed with ", 0) == 0) return line.substr(12);
  if (!line.empty()) return line;
  return "not started (" + std::to_string(run.exit_status) + ")";
}

void print(const std::string& name, const std::string& short_text, const std::string& detail) {
  std::printf("check\t%s\t%s\t%s\n", name.c_str(), short_text.c_str(), detail.c_str());
}

// A TCP listener or a UDP receiver on the loopback interface, so that an
// allowed connect or send succeeds; 0 when there is none.
int loopback_port(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 8) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  // cppcheck-suppress resourceLeak ; the listener stays open until the end
  return ntohs(address.sin_port);
}

void pass_socket(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0 || ::dup2(fd, INHERITED_SOCKET_FD) != INHERITED_SOCKET_FD) ::_exit(254);
  ::close(fd);
}

struct Ports {
  int tcp;
  int udp;
};

void run_check(const Check& check, const std::string& launcher, const std::string& attacker,
               const std::string& given_device, Ports ports, pid_t victim) {
  // Fresh for each run, so that an attempt that worked leaves nothing behind.
  const qls::testing::ScratchDir dir("qls-kernel-check");
  const std::string root = dir.make_dir("root");
  const std::string root2 = dir.make_dir("root2");
  const std::string outside = dir.make_dir("outside");
  dir.write_file("root/file", "data\n");
  dir.write_file("outside/file", "data\n");
  // A null device outside the device paths; mknod needs root, as the guest is.
  const std::string made = outside + "/null";
  const bool was_made = ::mknod(made.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const std::string device = was_made || given_device.empty() ? made : given_device;

  std::vector<std::string> argv{launcher};
  if (check.with_roots) {
    argv.insert(argv.end(), {"--mode", "workspace-write", "--root", root, "--root", root2});
  } else {
    argv.insert(argv.end(), {"--mode", "read-only"});
  }
  argv.insert(argv.end(), {"--", attacker});
  for (const std::string& word : check.attempt) {
    std::string filled = replace_all(word, "{device}", device);
    filled = replace_all(filled, "{outside}", outside);
    filled = replace_all(filled, "{root2}", root2);
    filled = replace_all(filled, "{root}", root);
    filled = replace_all(filled, "{socket-fd}", std::to_string(INHERITED_SOCKET_FD));
    filled = replace_all(filled, "{port}", std::to_string(ports.tcp));
    filled = replace_all(filled, "{udp-port}", std::to_string(ports.udp));
    filled = replace_all(filled, "{victim}", std::to_string(victim));
    argv.push_back(filled);
  }
  RunOptions options;
  if (check.inherited == Inherited::TcpSocket) options.in_child = [] { pass_socket(SOCK_STREAM); };
  if (check.inherited == Inherited::UdpSocket) options.in_child = [] { pass_socket(SOCK_DGRAM); };
  const RunOutcome run = qls::testing::run_program(argv, options);
  print(check.name, short_of(run), detail_of(run));
}

// The verdict of inspect's one line ("...: ok", "...: EPERM"), or how the run ended.
std::string short_of_inspect(const RunOutcome& run) {
  const std::string line = trimmed(run.out);
  const std::size_t colon = line.rfind(": ");
  if (run.exit_status == 0 && colon != std::string::npos) return line.substr(colon + 2);
  return "not started (" + std::to_string(run.exit_status) + ")";
}

void run_isolation_check(const IsolationCheck& check, const std::string& launcher) {
  // A process of the same user outside the sandbox, and a socket of this
  // program's; their names differ from run to run and are shown as placeholders.
  const qls::testing::Victim victim;
  const std::string abstract = "@qls-kernel-check-" + std::to_string(::getpid());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const qls::testing::UnixAddress address = qls::testing::unix_address(abstract);
  if (::bind(listener, address.get(), address.size) != 0 || ::listen(listener, 4) != 0) {
    ::close(listener);
    throw std::runtime_error("cannot listen on " + abstract);
  }

  std::vector<std::string> argv{
      launcher, "--mode", "read-only", "--scope", check.scope, "--", qls::testing::inspect_path()};
  for (const std::string& word : check.attempt) {
    argv.push_back(replace_all(replace_all(word, "{victim}", std::to_string(victim.pid())),
                               "{abstract}", abstract));
  }
  const RunOutcome run = qls::testing::run_program(argv);
  ::close(listener);

  const std::string detail = replace_all(
      replace_all(detail_of(run), "kill " + std::to_string(victim.pid()) + " ", "kill {victim} "),
      abstract, "{abstract}");
  print(check.name, short_of_inspect(run), detail);
}

void run_probe_check(const std::string& launcher) {
  const RunOutcome run = qls::testing::run_program({launcher, "--probe"});
  const std::string verdict = run.exit_status == 0 ? "supported" : "unsupported";
  print("probe", verdict + " (" + std::to_string(run.exit_status) + ")", detail_of(run));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: kernel_checks LAUNCHER ATTACKER [DEVICE]\n");
    return 2;
  }
  const Ports ports{loopback_port(SOCK_STREAM), loopback_port(SOCK_DGRAM)};
  if (ports.tcp == 0 || ports.udp == 0) {
    std::fprintf(stderr, "kernel_checks: cannot listen on the loopback interface\n");
    return 1;
  }
  const std::string device = argc == 4 ? argv[3] : "";
  try {
    // A process outside the sandbox for the attempts on another process.
    const qls::testing::Victim victim;
    run_probe_check(argv[1]);
    for (const Check& check : CHECKS) {
      run_check(check, argv[1], argv[2], device, ports, victim.pid());
    }
    for (const IsolationCheck& check : ISOLATION_CHECKS) run_isolation_check(check, argv[1]);
  } catch (const std::exception& failure) {
    // A check that cannot even be run (no child, no scratch directory).
    std::fprintf(stderr, "kernel_checks: %s\n", failure.what());
    return 1;
  }
  return 0;
}
