// SPDX-License-Identifier: Apache-2.0
// Holds every Landlock constant and record this program copies against the
// installed kernel headers, at compile time. Nothing here is called. The
// headers may be older than the program (the project's copies are what the
// program uses, so it runs on newer kernels than it was built against):
// whatever the installed headers define is checked, and only that.
#include <linux/landlock.h>
#include <sys/syscall.h>

#include <cstddef>

#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_abi.h"

namespace qls {
namespace {

#ifdef SYS_landlock_create_ruleset
static_assert(SYS_landlock_create_ruleset == NR_LANDLOCK_CREATE_RULESET);
static_assert(SYS_landlock_add_rule == NR_LANDLOCK_ADD_RULE);
static_assert(SYS_landlock_restrict_self == NR_LANDLOCK_RESTRICT_SELF);
#endif

static_assert(LANDLOCK_CREATE_RULESET_VERSION == CREATE_RULESET_VERSION);
static_assert(::LANDLOCK_RULE_PATH_BENEATH == RULE_PATH_BENEATH);

// The path-beneath record is fixed; the ruleset record grows with the ABI,
// so only the part the installed header knows is compared.
static_assert(sizeof(::landlock_path_beneath_attr) == sizeof(landlock_path_beneath_attr));
static_assert(offsetof(::landlock_path_beneath_attr, allowed_access) ==
              offsetof(landlock_path_beneath_attr, allowed_access));
static_assert(offsetof(::landlock_path_beneath_attr, parent_fd) ==
              offsetof(landlock_path_beneath_attr, parent_fd));
static_assert(sizeof(::landlock_ruleset_attr) <= sizeof(landlock_ruleset_attr));
static_assert(offsetof(::landlock_ruleset_attr, handled_access_fs) ==
              offsetof(landlock_ruleset_attr, handled_access_fs));

static_assert(LANDLOCK_ACCESS_FS_EXECUTE == ACCESS_FS_EXECUTE);
static_assert(LANDLOCK_ACCESS_FS_WRITE_FILE == ACCESS_FS_WRITE_FILE);
static_assert(LANDLOCK_ACCESS_FS_READ_FILE == ACCESS_FS_READ_FILE);
static_assert(LANDLOCK_ACCESS_FS_READ_DIR == ACCESS_FS_READ_DIR);
static_assert(LANDLOCK_ACCESS_FS_REMOVE_DIR == ACCESS_FS_REMOVE_DIR);
static_assert(LANDLOCK_ACCESS_FS_REMOVE_FILE == ACCESS_FS_REMOVE_FILE);
static_assert(LANDLOCK_ACCESS_FS_MAKE_CHAR == ACCESS_FS_MAKE_CHAR);
static_assert(LANDLOCK_ACCESS_FS_MAKE_DIR == ACCESS_FS_MAKE_DIR);
static_assert(LANDLOCK_ACCESS_FS_MAKE_REG == ACCESS_FS_MAKE_REG);
static_assert(LANDLOCK_ACCESS_FS_MAKE_SOCK == ACCESS_FS_MAKE_SOCK);
static_assert(LANDLOCK_ACCESS_FS_MAKE_FIFO == ACCESS_FS_MAKE_FIFO);
static_assert(LANDLOCK_ACCESS_FS_MAKE_BLOCK == ACCESS_FS_MAKE_BLOCK);
static_assert(LANDLOCK_ACCESS_FS_MAKE_SYM == ACCESS_FS_MAKE_SYM);
#ifdef LANDLOCK_ACCESS_FS_REFER
static_assert(LANDLOCK_ACCESS_FS_REFER == ACCESS_FS_REFER);
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
static_assert(LANDLOCK_ACCESS_FS_TRUNCATE == ACCESS_FS_TRUNCATE);
#endif
#ifdef LANDLOCK_ACCESS_FS_IOCTL_DEV
static_assert(LANDLOCK_ACCESS_FS_IOCTL_DEV == ACCESS_FS_IOCTL_DEV);
#endif
#ifdef LANDLOCK_ACCESS_NET_BIND_TCP
static_assert(LANDLOCK_ACCESS_NET_BIND_TCP == ACCESS_NET_BIND_TCP);
static_assert(LANDLOCK_ACCESS_NET_CONNECT_TCP == ACCESS_NET_CONNECT_TCP);
static_assert(offsetof(::landlock_ruleset_attr, handled_access_net) ==
              offsetof(landlock_ruleset_attr, handled_access_net));
#endif

}  // namespace
}  // namespace qls
