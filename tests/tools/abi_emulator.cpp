// SPDX-License-Identifier: Apache-2.0
// abi_emulator N [--record FILE] -- PROGRAM ARG...
// abi_emulator ENOSYS|EOPNOTSUPP|EPERM -- PROGRAM ARG...
//
// Runs PROGRAM (a path) so that it and all its descendants get N as the
// answer to the Landlock version query (landlock_create_ruleset with flags
// 1), while every other call, a real ruleset creation included, goes to the
// kernel. The running kernel then enforces whatever ruleset the program
// builds for the ABI it was told, so a whole run can be watched as on an
// older or a newer kernel.
//
//   N = 0: every Landlock call fails with ENOSYS, as without Landlock.
//   An error name: every Landlock call fails with that error, as on a
//          kernel built without Landlock (ENOSYS), one that has it
//          disabled at boot (EOPNOTSUPP), or under a container's seccomp
//          profile (EPERM).
//   N > 0: a seccomp user-notification filter sends the version query to
//          this process, which answers N and runs nothing else. The calls
//          that confine (landlock_restrict_self, and seccomp installing a
//          filter) are sent here too, and go on to the kernel unchanged.
//
// With --record (N > 0), FILE gets one line per call sent here, in the
// order they were made: "landlock_create_ruleset version",
// "landlock_restrict_self" and "seccomp SECCOMP_SET_MODE_FILTER flags F".
//
// Ends with PROGRAM's exit status, or by the signal that ended PROGRAM.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fs_policy/landlock_abi.h"
#include "support/build_arch.h"
#include "support/child_process.h"
#include "support/landlock_hiding.h"

using qls::LANDLOCK_CREATE_RULESET_VERSION;
using qls::NR_LANDLOCK_CREATE_RULESET;
using qls::NR_LANDLOCK_RESTRICT_SELF;
using qls::testing::hide_landlock;

namespace {

constexpr int TOOL_FAILED = 125;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "abi_emulator: %s: %s\n", what, std::strerror(errno));
  std::exit(TOOL_FAILED);
}

[[noreturn]] void fail(const std::exception& failure) {
  std::fprintf(stderr, "abi_emulator: %s\n", failure.what());
  std::exit(TOOL_FAILED);
}

long install(const std::vector<sock_filter>& code, unsigned flags) {
  sock_fprog program{static_cast<unsigned short>(code.size()),
                     const_cast<sock_filter*>(code.data())};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("prctl(PR_SET_NO_NEW_PRIVS)");
  const long result = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
  if (result < 0) fail("seccomp");
  return result;
}

// Sends the version query and the two confining calls to the returned
// listener. The flags and the seccomp operation are 32-bit arguments, so
// only the low half of the slot counts, as in the kernel.
int intercept_version_query() {
  return static_cast<int>(install(
      {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, qls::testing::BUILD_AUDIT_ARCH, 0, 9),
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NR_LANDLOCK_RESTRICT_SELF, 6, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 3, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NR_LANDLOCK_CREATE_RULESET, 0, 5),
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LANDLOCK_CREATE_RULESET_VERSION, 2, 3),
          // This process asks the kernel for the notification sizes through
          // the same call: only the installs are sent here.
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_SET_MODE_FILTER, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      },
      SECCOMP_FILTER_FLAG_NEW_LISTENER));
}

// The line --record writes for a call sent here.
std::string record_line(const seccomp_data& call) {
  if (call.nr == NR_LANDLOCK_CREATE_RULESET) return "landlock_create_ruleset version\n";
  if (call.nr == NR_LANDLOCK_RESTRICT_SELF) return "landlock_restrict_self\n";
  return "seccomp SECCOMP_SET_MODE_FILTER flags " + std::to_string(call.args[1] & 0xffffffffU) +
         "\n";
}

// Answers one pending call: the version query with `abi`, a confining call
// by letting it go on to the kernel. A caller that died meanwhile makes the
// ioctls fail with ENOENT, which is no concern of ours.
void answer(int listener, long abi, std::vector<unsigned char>& request,
            std::vector<unsigned char>& response, FILE* record) {
  // The kernel wants the request buffer zeroed.
  std::fill(request.begin(), request.end(), 0);
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request.data()) != 0) {
    if (errno == ENOENT || errno == EINTR) return;
    fail("SECCOMP_IOCTL_NOTIF_RECV");
  }
  seccomp_notif notification;
  std::memcpy(&notification, request.data(), sizeof notification);
  const bool version_query = notification.data.nr == NR_LANDLOCK_CREATE_RULESET;
  if (record != nullptr) {
    const std::string line = record_line(notification.data);
    if (std::fputs(line.c_str(), record) < 0 || std::fflush(record) != 0) fail("--record");
  }
  std::fill(response.begin(), response.end(), 0);
  seccomp_notif_resp reply{};
  reply.id = notification.id;
  reply.val = version_query ? abi : 0;
  reply.error = 0;
  reply.flags = version_query ? 0U : SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  std::memcpy(response.data(), &reply, sizeof reply);
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response.data()) != 0 && errno != ENOENT) {
    fail("SECCOMP_IOCTL_NOTIF_SEND");
  }
}

// Answers queries until `child` ends; returns its wait status.
int supervise(int listener, qls::testing::Child& child, long abi, FILE* record) {
  const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (child_fd < 0) fail("pidfd_open");
  // The kernel's records may be larger than the headers this was built with.
  seccomp_notif_sizes sizes{};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) fail("notification sizes");
  std::vector<unsigned char> request(
      std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<unsigned char> response(
      std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));

  pollfd fds[2] = {{listener, POLLIN, 0}, {child_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if ((fds[0].revents & POLLIN) != 0) answer(listener, abi, request, response, record);
    if ((fds[1].revents & POLLIN) != 0) break;
  }
  ::close(child_fd);
  try {
    return child.wait();
  } catch (const std::runtime_error& failure) {
    fail(failure);
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: abi_emulator N [--record FILE] -- PROGRAM ARG...\n"
               "       abi_emulator ENOSYS|EOPNOTSUPP|EPERM -- PROGRAM ARG...\n");
  std::exit(2);
}

// The error every Landlock call gets for an error name, 0 for anything else.
int hiding_error(std::string_view name) {
  if (name == "ENOSYS") return ENOSYS;
  if (name == "EOPNOTSUPP") return EOPNOTSUPP;
  if (name == "EPERM") return EPERM;
  return 0;
}

[[noreturn]] void run_hidden(int error, char** program) {
  if (!hide_landlock(error)) fail("hiding Landlock");
  ::execv(program[0], program);
  fail(program[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) usage();
  int next = 2;
  const char* record_path = nullptr;
  if (std::string_view(argv[next]) == "--record") {
    if (argc < 6) usage();
    record_path = argv[next + 1];
    next += 2;
  }
  if (std::string_view(argv[next]) != "--" || next + 1 >= argc) usage();
  char** program = argv + next + 1;
  if (const int error = hiding_error(argv[1]); error != 0) {
    if (record_path != nullptr) usage();
    run_hidden(error, program);
  }
  char* end = nullptr;
  const long abi = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || abi < 0) usage();
  if (abi == 0) {
    if (record_path != nullptr) usage();
    run_hidden(ENOSYS, program);
  }

  FILE* record = nullptr;
  if (record_path != nullptr && (record = std::fopen(record_path, "we")) == nullptr) {
    fail(record_path);
  }
  // The filter goes on before the fork so the child starts under it; this
  // process is under it too, but never makes the calls it sends here.
  const int listener = intercept_version_query();
  std::optional<qls::testing::Child> child;
  try {
    child.emplace([listener, program]() -> int {
      ::close(listener);
      ::execv(program[0], program);
      fail(program[0]);
    });
  } catch (const std::runtime_error& failure) {
    fail(failure);
  }
  const int status = supervise(listener, *child, abi, record);
  if (record != nullptr && std::fclose(record) != 0) fail(record_path);
  qls::testing::end_like(status);
}
