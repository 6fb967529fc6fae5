// SPDX-License-Identifier: Apache-2.0
// no_confinement: a stand-in for the launcher that takes the same command
// line and confines nothing. The kernel matrix is run once with it in the
// guest's place of the launcher, and must then fail on every kernel.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fs_policy/landlock_abi.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
    const long abi = ::syscall(qls::NR_LANDLOCK_CREATE_RULESET, nullptr, 0,
                               qls::LANDLOCK_CREATE_RULESET_VERSION);
    std::printf("{\"version\":\"0.35.0\",\"landlock_abi\":%ld,\"supported\":true}\n",
                abi > 0 ? abi : 0);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc) {
      ::execvp(argv[i + 1], argv + i + 1);
      return 127;
    }
  }
  return 121;
}
