// SPDX-License-Identifier: Apache-2.0
#include "support/landlock_hiding.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "fs_policy/landlock_abi.h"
#include "support/build_arch.h"

namespace qls::testing {

// Asks the kernel for its Landlock version, and makes Landlock calls fail in one process and its
// descendants through a seccomp filter. hide_landlock puts the wanted error into the filter's
// verdict and installs it; hide_landlock_in_child turns a failure to do so into an exit.
int kernel_landlock_abi() {
  const long abi = ::syscall(NR_LANDLOCK_CREATE_RULESET, nullptr, std::size_t{0},
                             LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

bool hide_landlock(int error) {
  // A call of another architecture has other numbers; it is let through.
  // landlock_add_rule lies between the first and the last.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, BUILD_AUDIT_ARCH, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, NR_LANDLOCK_CREATE_RULESET, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, NR_LANDLOCK_RESTRICT_SELF, 1, 0),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  // The order matters: without no_new_privs an unprivileged process may not install a filter. The
  // jumps above count instructions, so adding one means recounting them; the architecture test at
  // index 1 skips 4 to land on the ALLOW at index 6.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

void hide_landlock_in_child() {
  if (!hide_landlock()) ::_exit(254);
}

}  // namespace qls::testing
