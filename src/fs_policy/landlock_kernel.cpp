// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/landlock_kernel.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/kernel_answer.h"

namespace qls {

// Issues the system calls of the Landlock step, passing every result but that of close through
// kernel_answer. The Landlock calls go through syscall() by number, so they need no libc wrapper.
// The query functions build on the version call: query_landlock splits its answer into an ABI and
// an errno, and the other overloads reduce to it.
long RealLandlockKernel::landlock_abi_version() {
  return kernel_answer(::syscall(NR_LANDLOCK_CREATE_RULESET, nullptr, std::size_t{0},
                                 LANDLOCK_CREATE_RULESET_VERSION));
}

long RealLandlockKernel::landlock_create_ruleset(const landlock_ruleset_attr& attr,
                                                 std::size_t size, std::uint32_t flags) {
  // A kernel whose record is shorter than size accepts it only if the extra bytes are zero;
  // otherwise it answers E2BIG.
  return kernel_answer(::syscall(NR_LANDLOCK_CREATE_RULESET, &attr, size, flags));
}

long RealLandlockKernel::landlock_add_rule(int ruleset_fd, std::uint32_t rule_type,
                                           const landlock_path_beneath_attr& attr,
                                           std::uint32_t flags) {
  return kernel_answer(::syscall(NR_LANDLOCK_ADD_RULE, ruleset_fd, rule_type, &attr, flags));
}

long RealLandlockKernel::landlock_restrict_self(int ruleset_fd, std::uint32_t flags) {
  return kernel_answer(::syscall(NR_LANDLOCK_RESTRICT_SELF, ruleset_fd, flags));
}

long RealLandlockKernel::set_no_new_privs() {
  // The kernel refuses nonzero unused arguments, and prctl is variadic, so the zeros are passed
  // explicitly as longs.
  return kernel_answer(::prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL));
}

long RealLandlockKernel::get_no_new_privs() {
  return kernel_answer(::prctl(PR_GET_NO_NEW_PRIVS, 0UL, 0UL, 0UL, 0UL));
}

long RealLandlockKernel::stat(const char* path, struct stat& status) {
  return kernel_answer(::stat(path, &status));
}

long RealLandlockKernel::open_path(const char* path) {
  // O_PATH needs no read permission on the file itself, yet suffices for fstat and as a rule's
  // parent_fd.
  return kernel_answer(::open(path, O_PATH | O_CLOEXEC));
}

long RealLandlockKernel::fstat(int fd, struct stat& status) {
  return kernel_answer(::fstat(fd, &status));
}

long RealLandlockKernel::open_directory(int dir_fd, const char* path) {
  return kernel_answer(::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

long RealLandlockKernel::open_entry(int dir_fd, const char* name) {
  return kernel_answer(::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

long RealLandlockKernel::read_directory(int fd, char* buffer, std::size_t size) {
  return kernel_answer(::syscall(SYS_getdents64, fd, buffer, size));
}

long RealLandlockKernel::stat_entry(int dir_fd, const char* name, struct stat& status) {
  return kernel_answer(::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW));
}

void RealLandlockKernel::close(int fd) { ::close(fd); }

void RealLandlockKernel::close_range(int first, int last) {
  ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0);
}

LandlockQuery query_landlock(LandlockKernel& kernel) {
  const long version = kernel.landlock_abi_version();
  // A kernel without the call yields {0, ENOSYS}.
  if (version < 0) return {0, static_cast<int>(-version)};
  return {version > 0 ? static_cast<LandlockAbi>(version) : 0, 0};
}

LandlockAbi query_landlock_abi(LandlockKernel& kernel) { return query_landlock(kernel).abi; }

LandlockQuery query_landlock() {
  RealLandlockKernel kernel;
  return query_landlock(kernel);
}

LandlockAbi query_landlock_abi() { return query_landlock().abi; }

}  // namespace qls
