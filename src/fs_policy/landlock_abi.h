// SPDX-License-Identifier: Apache-2.0
// The Landlock kernel interface as this program uses it: system-call numbers,
// flags, the two records in the kernel's layout, and which rights each ABI
// version knows. Private to the filesystem confinement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fs_policy/access_policy.h"

namespace qls {

// The kernel's constants and records under the kernel's own names; the
// values are held against the installed header in landlock_header_check.cpp.

// x86-64 system-call numbers.
inline constexpr long NR_LANDLOCK_CREATE_RULESET = 444;
inline constexpr long NR_LANDLOCK_ADD_RULE = 445;
inline constexpr long NR_LANDLOCK_RESTRICT_SELF = 446;

// landlock_create_ruleset(NULL, 0, this flag) answers the ABI version.
inline constexpr std::uint32_t LANDLOCK_CREATE_RULESET_VERSION = 1U << 0;
// The rule type of landlock_add_rule for a landlock_path_beneath_attr.
inline constexpr std::uint32_t LANDLOCK_RULE_PATH_BENEATH = 1;

// NOLINTNEXTLINE(readability-identifier-naming): the kernel's name
struct landlock_ruleset_attr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // known from ABI 4; zero is accepted before
  std::uint64_t scoped;              // known from ABI 6; zero is accepted before
};
static_assert(sizeof(landlock_ruleset_attr) == 24);
static_assert(offsetof(landlock_ruleset_attr, handled_access_net) == 8);
static_assert(offsetof(landlock_ruleset_attr, scoped) == 16);

// The kernel declares this record packed: the descriptor follows the mask
// directly, with no padding after it.
// NOLINTNEXTLINE(readability-identifier-naming): the kernel's name
struct __attribute__((packed)) landlock_path_beneath_attr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};
static_assert(sizeof(landlock_path_beneath_attr) == 12);
static_assert(offsetof(landlock_path_beneath_attr, parent_fd) == 8);

// The newest ABI version whose rights this program knows; a kernel reporting
// a later one is treated as this one.
inline constexpr LandlockAbi LANDLOCK_ABI_LAST_KNOWN = 9;

inline constexpr LandlockAbi effective_abi(LandlockAbi reported) {
  if (reported <= 0) return 0;
  if (reported > LANDLOCK_ABI_LAST_KNOWN) return LANDLOCK_ABI_LAST_KNOWN;
  return reported;
}

// Filesystem rights known by each ABI version, cumulative: 1 has EXECUTE
// through MAKE_SYM, 2 adds REFER, 3 adds TRUNCATE, 5 adds IOCTL_DEV; the later
// versions add nothing the filesystem part of the policy asks for.
inline constexpr std::array<std::uint64_t, LANDLOCK_ABI_LAST_KNOWN + 1> SUPPORTED_ACCESS_FS = {
    0, 0x1FFF, 0x3FFF, 0x7FFF, 0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
};

// Network rights known by each ABI version: TCP bind and connect from 4 on.
inline constexpr std::array<std::uint64_t, LANDLOCK_ABI_LAST_KNOWN + 1> SUPPORTED_ACCESS_NET = {
    0, 0, 0, 0, NET_TCP_SET, NET_TCP_SET, NET_TCP_SET, NET_TCP_SET, NET_TCP_SET, NET_TCP_SET,
};

inline constexpr std::uint64_t supported_access_fs(LandlockAbi abi) {
  return SUPPORTED_ACCESS_FS[static_cast<std::size_t>(effective_abi(abi))];
}

inline constexpr std::uint64_t supported_access_net(LandlockAbi abi) {
  return SUPPORTED_ACCESS_NET[static_cast<std::size_t>(effective_abi(abi))];
}

static_assert(supported_access_fs(0) == 0);
static_assert(supported_access_fs(1) == (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1);
static_assert(supported_access_fs(2) == (supported_access_fs(1) | LANDLOCK_ACCESS_FS_REFER));
static_assert(supported_access_fs(3) == (supported_access_fs(2) | LANDLOCK_ACCESS_FS_TRUNCATE));
static_assert(supported_access_fs(4) == supported_access_fs(3));
static_assert(supported_access_fs(5) == (supported_access_fs(4) | LANDLOCK_ACCESS_FS_IOCTL_DEV));
static_assert(supported_access_fs(5) == FS_FULL_SET);
static_assert(supported_access_fs(12) == supported_access_fs(LANDLOCK_ABI_LAST_KNOWN));
static_assert(supported_access_fs(-3) == 0);
static_assert(supported_access_net(3) == 0);
static_assert(supported_access_net(4) == NET_TCP_SET);
static_assert(supported_access_net(12) == NET_TCP_SET);

constexpr bool each_version_keeps_the_rights_of_the_one_before() {
  for (std::size_t abi = 1; abi < SUPPORTED_ACCESS_FS.size(); ++abi) {
    if ((SUPPORTED_ACCESS_FS[abi] & SUPPORTED_ACCESS_FS[abi - 1]) != SUPPORTED_ACCESS_FS[abi - 1]) {
      return false;
    }
    if ((SUPPORTED_ACCESS_NET[abi] & SUPPORTED_ACCESS_NET[abi - 1]) !=
        SUPPORTED_ACCESS_NET[abi - 1]) {
      return false;
    }
  }
  return true;
}
static_assert(each_version_keeps_the_rights_of_the_one_before());

}  // namespace qls
