// SPDX-License-Identifier: Apache-2.0
// trace_launch PROGRAM [ARGUMENT]...
//
// Runs PROGRAM one instruction at a time, from its first instruction to the
// moment it replaces itself with another program (or ends), and prints each
// distinct address it executed inside its own image, as a hexadecimal offset
// from the image's load address (the address the linker gave it), one per
// line, in ascending order. The program's own standard output goes to
// /dev/null. launch_order.py turns these into the list of input sections a
// launch runs.
//
// x86-64 Linux only; a measurement tool, never shipped.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The lowest and highest addresses the program's own file is mapped at.
Range image_range(pid_t pid, const char* program) {
  char resolved[4096];
  if (::realpath(program, resolved) == nullptr) return {};
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  Range range{UINT64_MAX, 0};
  std::string line;
  while (std::getline(maps, line)) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    if (line.compare(slash, std::string::npos, resolved) != 0) continue;
    range.start = std::min(range.start, start);
    range.end = std::max(range.end, end);
  }
  return range;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "trace_launch: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: trace_launch PROGRAM [ARGUMENT]...\n", stderr);
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Its own output would mix with the addresses.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(126);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) fail("the first stop");
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) < 0) {
    fail("PTRACE_SETOPTIONS");
  }
  const Range image = image_range(pid, argv[1]);
  if (image.end == 0) {
    std::fprintf(stderr, "trace_launch: %s is not mapped in its own process\n", argv[1]);
    return 2;
  }

  std::vector<std::uint64_t> addresses;
  for (;;) {
    if (::ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) < 0) fail("PTRACE_SINGLESTEP");
    if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, pid, nullptr, &registers) < 0) fail("PTRACE_GETREGS");
    if (registers.rip >= image.start && registers.rip < image.end) {
      addresses.push_back(registers.rip - image.start);
    }
  }

  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  for (const std::uint64_t address : addresses) std::printf("%lx\n", address);
  return 0;
}
