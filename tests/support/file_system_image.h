// SPDX-License-Identifier: Apache-2.0
// A scratch file system of a given type for the tests: an image
// file made afresh, mounted through a loop device beneath a scratch folder
// (or only attached to one), and unmounted, detached and removed again on
// every path. Where the machine cannot
// make one (no loop devices, no mkfs, a kernel without the type), it says
// why, and the rows that need it are skipped with that reason.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    detach();
    // The programs first: a machine without them has no use for loop devices.
    const auto mounter = system_program("mount");
    if (!mounter) return fail("no mount");
    if (!make_image()) return false;
    // A loop device that goes with the mount.
    if (!ran({*mounter, "-t", type_.name, "-o", "loop", image_, mount_point_})) return false;
    mounted_ = true;
    return true;
  }

  // Makes the file system afresh on a loop device of its own, device(),
  // and mounts nothing. Returns false, with why_not() set, when that is
  // impossible here.
  [[nodiscard]] bool attach() {
    unmount();
    detach();
    if (!make_image()) return false;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return fail(std::string("/dev/loop-control: ") + std::strerror(errno));
    const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    // Another process may take the free device first: then the next one.
    for (int attempt = 0; attempt < 8 && image >= 0 && loop_ < 0; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      device_ = "/dev/loop" + std::to_string(number);
      const int loop = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
      if (loop >= 0 && ::ioctl(loop, LOOP_SET_FD, image) == 0) {
        loop_ = loop;
      } else if (loop >= 0) {
        ::close(loop);
      }
    }
    const int error_number = errno;
    ::close(control);
    if (image >= 0) ::close(image);
    if (loop_ < 0) return fail(std::string("no loop device: ") + std::strerror(error_number));
    return true;
  }

  void unmount() {
    if (!mounted_) return;
    if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

  void detach() {
    if (loop_ < 0) return;
    ::ioctl(loop_, LOOP_CLR_FD);
    ::close(loop_);
    loop_ = -1;
  }

  // The attached device's ext4 superblock: how often it was mounted since
  // it was made (s_mnt_count, a little-endian 16-bit word 0x34 bytes into
  // the superblock at 1024), or -1 when it cannot be read.
  [[nodiscard]] int ext4_mount_count() const {
    unsigned char word[2];
    if (loop_ < 0 || ::pread(loop_, word, sizeof word, 1024 + 0x34) != 2) return -1;
    return word[0] | word[1] << 8;
  }

  FileSystemImage(const FileSystemImage&) = delete;
  FileSystemImage& operator=(const FileSystemImage&) = delete;
  ~FileSystemImage() {
    unmount();
    detach();
  }

  [[nodiscard]] const std::string& mount_point() const { return mount_point_; }
  [[nodiscard]] const std::string& device() const { return device_; }
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  [[nodiscard]] const char* name() const { return type_.name; }

 private:
  bool fail(const std::string& why) {
    why_not_ = std::string("cannot make a ") + type_.name + " image: " + why;
    return false;
  }

  bool make_image() {
    const auto mkfs = system_program(type_.mkfs.front());
    const auto truncate = system_program("truncate");
    if (!mkfs || !truncate) return fail("no " + (!mkfs ? type_.mkfs.front() : "truncate"));
    if (::access("/dev/loop-control", F_OK) != 0) return fail("no /dev/loop-control");
    ::unlink(image_.c_str());
    if (!ran({*truncate, "-s", type_.size, image_})) return false;
    std::vector<std::string> make = type_.mkfs;
    make.front() = *mkfs;
    make.push_back(image_);
    return ran(make);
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
  int loop_ = -1;  // the attached loop device, held open
  std::string device_;
  std::string why_not_;
};

}  // namespace qls::testing
