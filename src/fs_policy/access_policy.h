// SPDX-License-Identifier: Apache-2.0
// The filesystem confinement: which Landlock rights the ruleset handles,
// which paths get which rights, and putting that on the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/confine_error.h"
#include "common/isolation.h"
#include "common/result.h"
#include "common/sandbox_mode.h"
#include "common/unique_fd.h"

namespace qls {

// The Landlock ABI version the running kernel reports; 0 when it has no
// usable Landlock.
using LandlockAbi = std::int32_t;

// Asks the kernel afresh for its Landlock ABI version.
LandlockAbi query_landlock_abi();

// The same query with the reason behind a 0: a kernel built without
// Landlock (ENOSYS), one that has it disabled at boot (EOPNOTSUPP) and a
// seccomp profile that hides it (EPERM, in many containers) all give ABI 0,
// and only the error tells them apart.
struct LandlockQuery {
  LandlockAbi abi = 0;   // exactly what query_landlock_abi returns
  int error_number = 0;  // the call's errno; 0 when it did not fail
};
LandlockQuery query_landlock();

// Filesystem rights in the kernel's bit layout, under the kernel's names. The
// installed <linux/landlock.h> is older than these and is not included: its
// macros would rewrite the names. landlock_header_check.cpp holds the values
// against it.
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_EXECUTE = 1ULL << 0;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_WRITE_FILE = 1ULL << 1;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_READ_FILE = 1ULL << 2;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_READ_DIR = 1ULL << 3;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_REMOVE_DIR = 1ULL << 4;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_REMOVE_FILE = 1ULL << 5;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_CHAR = 1ULL << 6;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_DIR = 1ULL << 7;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_REG = 1ULL << 8;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_SOCK = 1ULL << 9;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_FIFO = 1ULL << 10;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_BLOCK = 1ULL << 11;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_MAKE_SYM = 1ULL << 12;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_REFER = 1ULL << 13;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_TRUNCATE = 1ULL << 14;
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_IOCTL_DEV = 1ULL << 15;
// Connecting (or sending) to a pathname unix socket made outside the domain;
// handled only when the caller asks for it, never part of FS_FULL_SET.
inline constexpr std::uint64_t LANDLOCK_ACCESS_FS_RESOLVE_UNIX = 1ULL << 16;

// Network rights in the kernel's bit layout.
inline constexpr std::uint64_t LANDLOCK_ACCESS_NET_BIND_TCP = 1ULL << 0;
inline constexpr std::uint64_t LANDLOCK_ACCESS_NET_CONNECT_TCP = 1ULL << 1;
inline constexpr std::uint64_t LANDLOCK_ACCESS_NET_BIND_UDP = 1ULL << 2;
inline constexpr std::uint64_t LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP = 1ULL << 3;

inline constexpr std::uint64_t FS_FULL_SET = 0xFFFF;
inline constexpr std::uint64_t FS_READ_SET =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// The rights that mean something for a path that is not a directory.
inline constexpr std::uint64_t FS_FILE_SET =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
    LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV | LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
inline constexpr std::uint64_t NET_TCP_SET =
    LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
inline constexpr std::uint64_t NET_UDP_SET =
    LANDLOCK_ACCESS_NET_BIND_UDP | LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP;
// What a device path grants: using the devices beneath it, nothing that
// changes what is there. Where /dev/pts is a plain directory (a chroot, a
// container that copied /dev), a node made in it would open whatever disk
// it names; a pty needs none of it, the kernel makes its nodes itself.
inline constexpr std::uint64_t FS_DEVICE_SET =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
    LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;
// What a write root grants: everything but making device nodes. A node made
// in a root would open the device it names, a disk or the kernel log, past
// every rule; both rights stay handled, so no rule grants them.
inline constexpr std::uint64_t FS_WRITE_ROOT_SET =
    FS_FULL_SET & ~(LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK);
static_assert(FS_READ_SET == 0xD);
static_assert(FS_WRITE_ROOT_SET == 0xF7BF);
static_assert(FS_FILE_SET == 0x1C007);
static_assert(NET_TCP_SET == 0x3);
static_assert(NET_UDP_SET == 0xC);
static_assert(FS_DEVICE_SET == 0xC00E);

// Usable in both modes, with FS_DEVICE_SET; "/dev/ptmx" comes before "/dev/pts".
inline constexpr std::array<std::string_view, 8> DEVICE_PATHS = {
    "/dev/null",    "/dev/zero", "/dev/full", "/dev/random",
    "/dev/urandom", "/dev/tty",  "/dev/ptmx", "/dev/pts",
};

// One path-beneath grant.
struct PathRule {
  std::string path;              // absolute; bytes, not necessarily UTF-8
  std::uint64_t allowed_access;  // as requested for a directory
  bool stat_first;               // drop the rule silently when the path does not exist
};

// What the command may read, when the caller narrows it.
struct Visibility {
  std::vector<ReadDir> read_dirs;  // empty: the whole tree
  std::vector<HiddenPath> hidden;
};

// Whether `path` is `folder` or lies beneath it, component by component
// ("/a/bc" is not beneath "/a/b"); both absolute, empty components ignored.
bool path_within(std::string_view path, std::string_view folder);

// A folder on the way to a hidden path: every entry of it but those named in
// `on_the_way` gets FS_READ_SET, the folder itself only READ_DIR.
struct HidingAncestor {
  std::string path;                     // absolute, canonical
  std::string name;                     // its last component; empty for "/"
  std::size_t parent = NO_PARENT;       // index of its parent folder, when that is on the way too
  std::vector<std::string> on_the_way;  // the names its entries are not granted under
  static constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);
};

// What is asked of the kernel, before trimming for the running kernel's ABI.
struct AccessPolicy {
  std::uint64_t handled_access_fs = FS_FULL_SET;
  std::uint64_t handled_access_net = NET_TCP_SET;
  // Handled as well wherever the kernel knows them, but a kernel that does
  // not leaves the enforcement level as it is: UDP came to Landlock (ABI 10)
  // long after TCP, and a kernel without it is no less confined than before.
  std::uint64_t handled_access_net_where_known = NET_UDP_SET;
  std::uint64_t scoped = 0;     // what the caller asked for; never trimmed, but refused
  std::vector<PathRule> rules;  // in the order they are added
  // Opened and read before the ruleset is made; parents before children.
  std::vector<HidingAncestor> hiding;
};

// `scopes` and `sockets` add the isolation the caller asked for: the scoped
// set, and with Scope::PathSockets the right to reach pathname unix sockets
// handled, granted beneath each of `sockets` only.
// `visibility` narrows what may be read: the read directories take the
// place of "/", and the folders on the way to each hidden path beneath them
// take the place of those that hold one. A device path at or beneath a
// hidden path loses its rule.
AccessPolicy build_access_policy(SandboxMode mode, std::span<const WriteRoot> roots,
                                 ScopeSet scopes = {}, std::span<const AllowedSocket> sockets = {},
                                 const Visibility& visibility = {});

// Why the folders on the way to the hidden paths cannot be read.
struct HideFailure {
  // True when the path itself is at fault (a symbolic link on the way): a
  // usage error for the caller to resolve. False when a folder on the way
  // cannot be opened or listed.
  bool refused = false;
  std::string message;
  int error_number = 0;
};

// The folders of AccessPolicy::hiding, opened (without following a symbolic
// link) and read once each, held until their rules are added.
// One entry of a folder as the kernel's directory read gives it.
struct ListedEntry {
  std::string_view name;
  unsigned char type;  // DT_DIR, DT_REG, DT_LNK, ..., DT_UNKNOWN
};

struct HidingListings {
  struct Folder {
    UniqueFd fd;                       // not valid when the folder does not exist
    std::vector<char> records;         // its linux_dirent64 records, as read
    std::vector<ListedEntry> listing;  // its entries; the names point into records
  };
  std::vector<Folder> folders;  // in the order of AccessPolicy::hiding
};

// Opens and reads each folder of `policy.hiding`. A folder that does not
// exist is no failure: nothing beneath it exists either, and its parent's
// listing already leaves its name out.
Result<HidingListings, HideFailure> read_hiding_listings(const AccessPolicy& policy);

// Confines the calling process with the policy, best effort by the kernel's
// ABI for the rest, but never without the isolation it asks for (the scoped
// set and LANDLOCK_ACCESS_FS_RESOLVE_UNIX): a kernel that lacks any of it
// fails the step before anything is confined. On success the process also
// carries no_new_privs.
ConfineStatus apply_access_policy(const AccessPolicy& policy, const HidingListings& listings = {});

}  // namespace qls
