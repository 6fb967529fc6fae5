// SPDX-License-Identifier: Apache-2.0
// A scratch file system of a given type for the tests: an image
// file made afresh, mounted through a loop device beneath a scratch folder,
// and unmounted and removed again on every path. Where the machine cannot
// make one (no loop devices, no mkfs, a kernel without the type), it says
// why, and the rows that need it are skipped with that reason.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {

struct FileSystemType {
  const char* name;  // the mount type
  const char* size;  // of the sparse image; XFS wants 300 MiB at least
  std::vector<std::string> mkfs;
};

inline const FileSystemType BTRFS{"btrfs", "256M", {"mkfs.btrfs", "-q", "-f"}};
// EXT4_IOC_SETFSUUID works only where the checksums do not hang on the UUID.
inline const FileSystemType EXT4{
    "ext4", "64M", {"mkfs.ext4", "-q", "-F", "-O", "metadata_csum_seed"}};
inline const FileSystemType XFS{"xfs", "320M", {"mkfs.xfs", "-q", "-f"}};

// The first of the usual places that holds `name` as an executable.
inline std::optional<std::string> system_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

class FileSystemImage {
 public:
  explicit FileSystemImage(FileSystemType type) : type_(std::move(type)) {}

  // Makes the file system afresh and mounts it at mount_point(). Returns
  // false, with why_not() set, when that is impossible here.
  [[nodiscard]] bool mount() {
    unmount();
    // The programs first: a machine without them has no use for loop devices.
    const auto mkfs = system_program(type_.mkfs.front());
    const auto truncate = system_program("truncate");
    const auto mounter = system_program("mount");
    if (!mkfs || !truncate || !mounter) {
      return fail("no " + (!mkfs ? type_.mkfs.front() : !truncate ? "truncate" : "mount"));
    }
    if (::access("/dev/loop-control", F_OK) != 0) return fail("no /dev/loop-control");
    ::unlink(image_.c_str());
    if (!ran({*truncate, "-s", type_.size, image_})) return false;
    std::vector<std::string> make = type_.mkfs;
    make.front() = *mkfs;
    make.push_back(image_);
    if (!ran(make)) return false;
    // A loop device that goes with the mount.
    if (!ran({*mounter, "-t", type_.name, "-o", "loop", image_, mount_point_})) return false;
    mounted_ = true;
    return true;
  }

  void unmount() {
    if (!mounted_) return;
    if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  FileSystemImage(const FileSystemImage&) = delete;
  FileSystemImage& operator=(const FileSystemImage&) = delete;
  ~FileSystemImage() { unmount(); }

  [[nodiscard]] const std::string& mount_point() const { return mount_point_; }
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  [[nodiscard]] const char* name() const { return type_.name; }

 private:
  bool fail(const std::string& why) {
    why_not_ = std::string("cannot make a ") + type_.name + " image: " + why;
    return false;
  }

  bool ran(const std::vector<std::string>& argv) {
    const RunOutcome run = run_program(argv);
    if (run.exit_status == 0) return true;
    return fail(argv.front() + " ended with " + ending(run) + ": " + run.err);
  }

  FileSystemType type_;
  ScratchDir scratch_{"qls-image"};
  std::string image_ = scratch_ / "image";
  std::string mount_point_ = scratch_.make_dir("mnt");
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace qls::testing
