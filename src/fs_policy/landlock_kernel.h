// SPDX-License-Identifier: Apache-2.0
// Every kernel call the Landlock step makes, behind one small interface, so
// that the deciding code runs unchanged against the kernel and against a
// scripted fake. Private to the filesystem confinement.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "common/build_target.h"
#include "common/unique_fd.h"
#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_abi.h"

namespace qls {

// Each call returns what the kernel returns on success and -errno on failure,
// the error number taken right after the call.
class LandlockKernel : public DescriptorCloser {
 public:
  LandlockKernel() = default;
  LandlockKernel(const LandlockKernel&) = delete;
  LandlockKernel& operator=(const LandlockKernel&) = delete;
  virtual ~LandlockKernel() = default;

  // landlock_create_ruleset(NULL, 0, LANDLOCK_CREATE_RULESET_VERSION)
  virtual long landlock_abi_version() = 0;
  virtual long landlock_create_ruleset(const landlock_ruleset_attr& attr, std::size_t size,
                                       std::uint32_t flags) = 0;
  virtual long landlock_add_rule(int ruleset_fd, std::uint32_t rule_type,
                                 const landlock_path_beneath_attr& attr, std::uint32_t flags) = 0;
  virtual long landlock_restrict_self(int ruleset_fd, std::uint32_t flags) = 0;
  // prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)
  virtual long set_no_new_privs() = 0;
  // prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)
  virtual long get_no_new_privs() = 0;
  // stat, following symbolic links
  virtual long stat(const char* path, struct stat& status) = 0;
  // open(path, O_PATH | O_CLOEXEC), following symbolic links
  virtual long open_path(const char* path) = 0;
  virtual long fstat(int fd, struct stat& status) = 0;
  // The folders on the way to a hidden path; a stand-in that is never asked
  // to hide anything may leave them to these, which answer ENOSYS.
  // openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
  // AT_FDCWD for an absolute path
  virtual long open_directory(int /*dir_fd*/, const char* /*path*/) { return -ENOSYS; }
  // openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)
  virtual long open_entry(int /*dir_fd*/, const char* /*name*/) { return -ENOSYS; }
  // getdents64(fd, buffer, size): the bytes of whole records, 0 at the end
  virtual long read_directory(int /*fd*/, char* /*buffer*/, std::size_t /*size*/) {
    return -ENOSYS;
  }
  // fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW)
  virtual long stat_entry(int /*dir_fd*/, const char* /*name*/, struct stat& /*status*/) {
    return -ENOSYS;
  }
  // close, for the descriptors these calls opened
  void close(int fd) override = 0;
  // close_range(first, last, 0), for a run of descriptors these calls
  // opened and nothing else
  virtual void close_range(int first, int last) {
    for (int fd = first; fd <= last; ++fd) close(fd);
  }
};

// The running kernel.
class RealLandlockKernel : public LandlockKernel {
 public:
  long landlock_abi_version() override;
  long landlock_create_ruleset(const landlock_ruleset_attr& attr, std::size_t size,
                               std::uint32_t flags) override;
  long landlock_add_rule(int ruleset_fd, std::uint32_t rule_type,
                         const landlock_path_beneath_attr& attr, std::uint32_t flags) override;
  long landlock_restrict_self(int ruleset_fd, std::uint32_t flags) override;
  long set_no_new_privs() override;
  long get_no_new_privs() override;
  long stat(const char* path, struct stat& status) override;
  long open_path(const char* path) override;
  long fstat(int fd, struct stat& status) override;
  long open_directory(int dir_fd, const char* path) override;
  long open_entry(int dir_fd, const char* name) override;
  long read_directory(int fd, char* buffer, std::size_t size) override;
  long stat_entry(int dir_fd, const char* name, struct stat& status) override;
  void close(int fd) override;
  void close_range(int first, int last) override;
};

// The ABI version the kernel behind `kernel` reports, 0 when the query fails
// for any reason or answers 0 or less.
LandlockAbi query_landlock_abi(LandlockKernel& kernel);
// The same answer, with the errno of a failed query beside it.
LandlockQuery query_landlock(LandlockKernel& kernel);

}  // namespace qls
