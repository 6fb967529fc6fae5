// SPDX-License-Identifier: Apache-2.0
// The Landlock kernel interface as this program uses it: system-call numbers,
// flags, the two records in the kernel's layout, and which rights each ABI
// version knows. Private to the filesystem confinement; the tests and their
// tools take the call numbers from here too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fs_policy/access_policy.h"

namespace qls {

// The kernel's constants and records under the kernel's own names; the
// values are held against the installed header in landlock_header_check.cpp.

// System-call numbers, written here and nowhere else: Landlock came after
// the numbering was unified, and they are the same on x86-64 and aarch64.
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
inline constexpr LandlockAbi LANDLOCK_ABI_LAST_KNOWN = 10;

inline constexpr LandlockAbi effective_abi(LandlockAbi reported) {
  if (reported <= 0) return 0;
  if (reported > LANDLOCK_ABI_LAST_KNOWN) return LANDLOCK_ABI_LAST_KNOWN;
  return reported;
}

// One right and the first ABI version that knows it, as the kernel's
// documentation gives it. Only the rights the policy can ask for are listed
// (RESOLVE_UNIX only on request, with --scope path-sockets): a right of a
// later version joins by a row here and nowhere else.
struct RightSince {
  std::uint64_t right;
  LandlockAbi first_abi;
};

inline constexpr RightSince ACCESS_FS_SINCE[] = {
    {LANDLOCK_ACCESS_FS_EXECUTE, 1},      {LANDLOCK_ACCESS_FS_WRITE_FILE, 1},
    {LANDLOCK_ACCESS_FS_READ_FILE, 1},    {LANDLOCK_ACCESS_FS_READ_DIR, 1},
    {LANDLOCK_ACCESS_FS_REMOVE_DIR, 1},   {LANDLOCK_ACCESS_FS_REMOVE_FILE, 1},
    {LANDLOCK_ACCESS_FS_MAKE_CHAR, 1},    {LANDLOCK_ACCESS_FS_MAKE_DIR, 1},
    {LANDLOCK_ACCESS_FS_MAKE_REG, 1},     {LANDLOCK_ACCESS_FS_MAKE_SOCK, 1},
    {LANDLOCK_ACCESS_FS_MAKE_FIFO, 1},    {LANDLOCK_ACCESS_FS_MAKE_BLOCK, 1},
    {LANDLOCK_ACCESS_FS_MAKE_SYM, 1},     {LANDLOCK_ACCESS_FS_REFER, 2},
    {LANDLOCK_ACCESS_FS_TRUNCATE, 3},     {LANDLOCK_ACCESS_FS_IOCTL_DEV, 5},
    {LANDLOCK_ACCESS_FS_RESOLVE_UNIX, 9},
};

inline constexpr RightSince ACCESS_NET_SINCE[] = {
    {LANDLOCK_ACCESS_NET_BIND_TCP, 4},
    {LANDLOCK_ACCESS_NET_CONNECT_TCP, 4},
    {LANDLOCK_ACCESS_NET_BIND_UDP, 10},
    {LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP, 10},
};

using RightsByAbi = std::array<std::uint64_t, LANDLOCK_ABI_LAST_KNOWN + 1>;

// The rights each version knows, cumulative, worked out once at compile time.
constexpr RightsByAbi rights_by_abi(std::span<const RightSince> table) {
  RightsByAbi known{};
  for (LandlockAbi abi = 0; abi <= LANDLOCK_ABI_LAST_KNOWN; ++abi) {
    for (const RightSince& row : table) {
      if (row.first_abi <= abi) known[static_cast<std::size_t>(abi)] |= row.right;
    }
  }
  return known;
}

inline constexpr RightsByAbi SUPPORTED_ACCESS_FS = rights_by_abi(ACCESS_FS_SINCE);
inline constexpr RightsByAbi SUPPORTED_ACCESS_NET = rights_by_abi(ACCESS_NET_SINCE);

inline constexpr std::uint64_t supported_access_fs(LandlockAbi abi) {
  return SUPPORTED_ACCESS_FS[static_cast<std::size_t>(effective_abi(abi))];
}

inline constexpr std::uint64_t supported_access_net(LandlockAbi abi) {
  return SUPPORTED_ACCESS_NET[static_cast<std::size_t>(effective_abi(abi))];
}

// Each row is one right, no right has two rows, and each first version is
// one this program knows.
constexpr bool is_a_table_of_single_rights(std::span<const RightSince> table) {
  std::uint64_t seen = 0;
  for (const RightSince& row : table) {
    const bool one_bit = row.right != 0 && (row.right & (row.right - 1)) == 0;
    if (!one_bit || (seen & row.right) != 0) return false;
    if (row.first_abi < 1 || row.first_abi > LANDLOCK_ABI_LAST_KNOWN) return false;
    seen |= row.right;
  }
  return true;
}
static_assert(is_a_table_of_single_rights(ACCESS_FS_SINCE));
static_assert(is_a_table_of_single_rights(ACCESS_NET_SINCE));

// The table covers every right the policy can ask for.
static_assert(supported_access_fs(LANDLOCK_ABI_LAST_KNOWN) ==
              (FS_FULL_SET | LANDLOCK_ACCESS_FS_RESOLVE_UNIX));
static_assert(supported_access_net(LANDLOCK_ABI_LAST_KNOWN) == (NET_TCP_SET | NET_UDP_SET));

// The versions as the kernel's documentation describes them.
static_assert(supported_access_fs(0) == 0);
static_assert(supported_access_fs(-3) == 0);
static_assert(supported_access_fs(1) == (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1);
static_assert(supported_access_fs(2) == (supported_access_fs(1) | LANDLOCK_ACCESS_FS_REFER));
static_assert(supported_access_fs(3) == (supported_access_fs(2) | LANDLOCK_ACCESS_FS_TRUNCATE));
static_assert(supported_access_fs(4) == supported_access_fs(3));
static_assert(supported_access_fs(5) == (supported_access_fs(4) | LANDLOCK_ACCESS_FS_IOCTL_DEV));
static_assert(supported_access_fs(5) == FS_FULL_SET);
static_assert(supported_access_fs(8) == FS_FULL_SET);
static_assert(supported_access_fs(9) == (FS_FULL_SET | LANDLOCK_ACCESS_FS_RESOLVE_UNIX));
static_assert(supported_access_fs(12) == supported_access_fs(LANDLOCK_ABI_LAST_KNOWN));
static_assert(supported_access_net(3) == 0);
static_assert(supported_access_net(4) == NET_TCP_SET);
static_assert(supported_access_net(9) == NET_TCP_SET);
static_assert(supported_access_net(10) == (NET_TCP_SET | NET_UDP_SET));
static_assert(supported_access_net(12) == supported_access_net(LANDLOCK_ABI_LAST_KNOWN));

// Scopes in the kernel's bit layout, asked for only on request, and the
// first ABI version that knows each.
inline constexpr std::uint64_t LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;
inline constexpr std::uint64_t LANDLOCK_SCOPE_SIGNAL = 1ULL << 1;

inline constexpr RightSince SCOPED_SINCE[] = {
    {LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET, 6},
    {LANDLOCK_SCOPE_SIGNAL, 6},
};
static_assert(is_a_table_of_single_rights(SCOPED_SINCE));

inline constexpr RightsByAbi SUPPORTED_SCOPED = rights_by_abi(SCOPED_SINCE);

inline constexpr std::uint64_t supported_scoped(LandlockAbi abi) {
  return SUPPORTED_SCOPED[static_cast<std::size_t>(effective_abi(abi))];
}
static_assert(supported_scoped(5) == 0);
static_assert(supported_scoped(6) == 0x3);
static_assert(supported_scoped(12) == 0x3);

}  // namespace qls
