// SPDX-License-Identifier: Apache-2.0
// Reading the folders on the way to the hidden paths, and adding the rules
// that their listings give. What is granted is decided in hiding.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "common/os_error.h"
#include "fs_policy/hiding.h"
#include "fs_policy/landlock_abi.h"
#include "fs_policy/landlock_enforcement.h"

namespace qls {
namespace {

// Room for about two hundred entries per read; a larger folder takes more
// reads. Kept small: a hardened build probes every page of it on the stack.
constexpr std::size_t READ_SIZE = 8192;

// How many entry descriptors stay open until they are closed together.
constexpr std::size_t OPEN_AT_ONCE = 128;

HideFailure through_a_link(std::string_view path) {
  std::string message = "--hide passes through the symbolic link ";
  message += path;
  message += "; the caller resolves hidden paths";
  return HideFailure{true, std::move(message), 0};
}

HideFailure unreadable(std::string_view path, long answer) {
  const int error_number = static_cast<int>(-answer);
  std::string message = "cannot list ";
  message += path;
  message += " to hide what lies in it: ";
  message += os_error_text(error_number);
  return HideFailure{false, std::move(message), error_number};
}

std::string beneath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// Every record of the folder, in one pass, kept in a buffer of their size.
long read_whole(LandlockKernel& kernel, int fd, std::vector<char>& records) {
  for (;;) {
    char chunk[READ_SIZE];
    const long got = kernel.read_directory(fd, chunk, sizeof chunk);
    if (got <= 0) return got;
    records.insert(records.end(), chunk, chunk + got);
  }
}

// The entry descriptors of one folder, closed together once their rules
// are added: one call for a run of consecutive numbers, which is what
// opening one after another gives when no lower number is free.
class EntryDescriptors {
 public:
  explicit EntryDescriptors(LandlockKernel& kernel) : kernel_(kernel) {}
  EntryDescriptors(const EntryDescriptors&) = delete;
  EntryDescriptors& operator=(const EntryDescriptors&) = delete;
  ~EntryDescriptors() { close_all(); }

  void keep(int fd) {
    if (count_ == OPEN_AT_ONCE) close_all();
    fds_[count_++] = fd;
  }

  void close_all() {
    if (count_ == 0) return;
    bool consecutive = true;
    for (std::size_t i = 1; i < count_; ++i) {
      consecutive &= fds_[i] == fds_[0] + static_cast<int>(i);
    }
    if (consecutive) {
      kernel_.close_range(fds_[0], fds_[count_ - 1]);
    } else {
      for (std::size_t i = 0; i < count_; ++i) kernel_.close(fds_[i]);
    }
    count_ = 0;
  }

 private:
  LandlockKernel& kernel_;
  int fds_[OPEN_AT_ONCE] = {};
  std::size_t count_ = 0;
};

// The names on the way must lead into the folder's own file system tree:
// one that is a symbolic link would leave its target readable.
Result<Done, HideFailure> check_way(LandlockKernel& kernel, const HidingAncestor& ancestor, int fd,
                                    std::span<const ListedEntry> listing) {
  if (const std::string_view link = link_on_the_way(listing, ancestor.on_the_way); !link.empty()) {
    return through_a_link(beneath(ancestor.path, link));
  }
  for (const ListedEntry& entry : listing) {
    if (entry.type != DT_UNKNOWN) continue;
    bool on_the_way = false;
    for (const std::string& name : ancestor.on_the_way) on_the_way |= name == entry.name;
    if (!on_the_way) continue;
    struct stat status {};
    if (kernel.stat_entry(fd, entry.name.data(), status) == 0 && S_ISLNK(status.st_mode)) {
      return through_a_link(beneath(ancestor.path, entry.name));
    }
  }
  return Done{};
}

}  // namespace

Result<HidingListings, HideFailure> read_hiding_listings(const AccessPolicy& policy,
                                                         LandlockKernel& kernel) {
  HidingListings listings;
  listings.folders.reserve(policy.hiding.size());
  for (const HidingAncestor& ancestor : policy.hiding) {
    HidingListings::Folder& folder = listings.folders.emplace_back();
    int dir_fd = AT_FDCWD;
    std::string_view name = ancestor.path;
    if (ancestor.parent != HidingAncestor::NO_PARENT) {
      const UniqueFd& parent = listings.folders[ancestor.parent].fd;
      // Nothing beneath a folder that does not exist exists either.
      if (!parent.valid()) continue;
      dir_fd = parent.get();
      name = ancestor.name;
    }
    const std::string opened_name(name);
    const long opened = kernel.open_directory(dir_fd, opened_name.c_str());
    if (opened == -ENOENT) continue;
    if (opened == -ELOOP) return through_a_link(ancestor.path);
    if (opened < 0) return unreadable(ancestor.path, opened);
    folder.fd = UniqueFd(static_cast<int>(opened), kernel);

    if (const long read = read_whole(kernel, folder.fd.get(), folder.records); read < 0) {
      return unreadable(ancestor.path, read);
    }
    folder.listing = parse_listing(folder.records);
    if (auto way = check_way(kernel, ancestor, folder.fd.get(), folder.listing); !way.ok()) {
      return std::move(way).error();
    }
  }
  return listings;
}

ConfineStatus add_hiding_rules(LandlockKernel& kernel, const UniqueFd& ruleset, LandlockAbi abi,
                               const AccessPolicy& policy, const HidingListings& listings,
                               EnforcementLevel& level) {
  const std::uint64_t known = supported_access_fs(abi);
  for (std::size_t index = 0; index < listings.folders.size(); ++index) {
    const HidingListings::Folder& folder = listings.folders[index];
    if (!folder.fd.valid()) continue;
    // The folder itself may be listed; READ_DIR is all it gets.
    if (ConfineStatus added =
            add_rule_on(kernel, ruleset, folder.fd.get(), LANDLOCK_ACCESS_FS_READ_DIR & known);
        !added.ok()) {
      return added;
    }
    EntryDescriptors entries(kernel);
    for (const EntryRule& rule : rules_hiding(folder.listing, policy.hiding[index].on_the_way)) {
      // The name ends with the NUL of its record: no copy is made of it.
      const long opened = kernel.open_entry(folder.fd.get(), rule.name.data());
      // An entry removed since the folder was read needs no rule.
      if (opened < 0) continue;
      const int entry = static_cast<int>(opened);
      entries.keep(entry);
      std::uint64_t access = rule.allowed_access;
      if (rule.check_type) {
        struct stat status {};
        if (kernel.fstat(entry, status) != 0 || S_ISLNK(status.st_mode)) continue;
        if (!S_ISDIR(status.st_mode)) access &= FS_FILE_SET;
      }
      level = merge_enforcement(level, level_kept(access, access & known));
      if (ConfineStatus added = add_rule_on(kernel, ruleset, entry, access & known); !added.ok()) {
        return added;
      }
    }
  }
  return Done{};
}

}  // namespace qls
