// SPDX-License-Identifier: Apache-2.0
// Holds every Landlock constant and record this program copies against the
// installed kernel header, at compile time. Nothing here is called. The
// header may be older than the program (the project's copies are what the
// program uses, so it runs on newer kernels than it was built against):
// whatever the installed header defines is checked, and only that.
//
// The header's constants are macros under the same names as the project's
// copies. Their values are taken first, under names of this file's own, and
// the macros dropped, before the project's headers are read.
#include <linux/landlock.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>

namespace kernel_header {

constexpr std::uint64_t CREATE_RULESET_VERSION = LANDLOCK_CREATE_RULESET_VERSION;
#undef LANDLOCK_CREATE_RULESET_VERSION
constexpr std::uint64_t ACCESS_FS_EXECUTE = LANDLOCK_ACCESS_FS_EXECUTE;
#undef LANDLOCK_ACCESS_FS_EXECUTE
constexpr std::uint64_t ACCESS_FS_WRITE_FILE = LANDLOCK_ACCESS_FS_WRITE_FILE;
#undef LANDLOCK_ACCESS_FS_WRITE_FILE
constexpr std::uint64_t ACCESS_FS_READ_FILE = LANDLOCK_ACCESS_FS_READ_FILE;
#undef LANDLOCK_ACCESS_FS_READ_FILE
constexpr std::uint64_t ACCESS_FS_READ_DIR = LANDLOCK_ACCESS_FS_READ_DIR;
#undef LANDLOCK_ACCESS_FS_READ_DIR
constexpr std::uint64_t ACCESS_FS_REMOVE_DIR = LANDLOCK_ACCESS_FS_REMOVE_DIR;
#undef LANDLOCK_ACCESS_FS_REMOVE_DIR
constexpr std::uint64_t ACCESS_FS_REMOVE_FILE = LANDLOCK_ACCESS_FS_REMOVE_FILE;
#undef LANDLOCK_ACCESS_FS_REMOVE_FILE
constexpr std::uint64_t ACCESS_FS_MAKE_CHAR = LANDLOCK_ACCESS_FS_MAKE_CHAR;
#undef LANDLOCK_ACCESS_FS_MAKE_CHAR
constexpr std::uint64_t ACCESS_FS_MAKE_DIR = LANDLOCK_ACCESS_FS_MAKE_DIR;
#undef LANDLOCK_ACCESS_FS_MAKE_DIR
constexpr std::uint64_t ACCESS_FS_MAKE_REG = LANDLOCK_ACCESS_FS_MAKE_REG;
#undef LANDLOCK_ACCESS_FS_MAKE_REG
constexpr std::uint64_t ACCESS_FS_MAKE_SOCK = LANDLOCK_ACCESS_FS_MAKE_SOCK;
#undef LANDLOCK_ACCESS_FS_MAKE_SOCK
constexpr std::uint64_t ACCESS_FS_MAKE_FIFO = LANDLOCK_ACCESS_FS_MAKE_FIFO;
#undef LANDLOCK_ACCESS_FS_MAKE_FIFO
constexpr std::uint64_t ACCESS_FS_MAKE_BLOCK = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
#undef LANDLOCK_ACCESS_FS_MAKE_BLOCK
constexpr std::uint64_t ACCESS_FS_MAKE_SYM = LANDLOCK_ACCESS_FS_MAKE_SYM;
#undef LANDLOCK_ACCESS_FS_MAKE_SYM
#ifdef LANDLOCK_ACCESS_FS_REFER
#define QLS_HEADER_HAS_ACCESS_FS_REFER
constexpr std::uint64_t ACCESS_FS_REFER = LANDLOCK_ACCESS_FS_REFER;
#undef LANDLOCK_ACCESS_FS_REFER
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
#define QLS_HEADER_HAS_ACCESS_FS_TRUNCATE
constexpr std::uint64_t ACCESS_FS_TRUNCATE = LANDLOCK_ACCESS_FS_TRUNCATE;
#undef LANDLOCK_ACCESS_FS_TRUNCATE
#endif
#ifdef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define QLS_HEADER_HAS_ACCESS_FS_IOCTL_DEV
constexpr std::uint64_t ACCESS_FS_IOCTL_DEV = LANDLOCK_ACCESS_FS_IOCTL_DEV;
#undef LANDLOCK_ACCESS_FS_IOCTL_DEV
#endif
#ifdef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#define QLS_HEADER_HAS_ACCESS_FS_RESOLVE_UNIX
constexpr std::uint64_t ACCESS_FS_RESOLVE_UNIX = LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
#undef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#endif
#ifdef LANDLOCK_SCOPE_SIGNAL
#define QLS_HEADER_HAS_SCOPES
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
#undef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
constexpr std::uint64_t SCOPE_SIGNAL = LANDLOCK_SCOPE_SIGNAL;
#undef LANDLOCK_SCOPE_SIGNAL
#endif
#ifdef LANDLOCK_ACCESS_NET_BIND_TCP
#define QLS_HEADER_HAS_ACCESS_NET_BIND_TCP
constexpr std::uint64_t ACCESS_NET_BIND_TCP = LANDLOCK_ACCESS_NET_BIND_TCP;
#undef LANDLOCK_ACCESS_NET_BIND_TCP
#endif
#ifdef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define QLS_HEADER_HAS_ACCESS_NET_CONNECT_TCP
constexpr std::uint64_t ACCESS_NET_CONNECT_TCP = LANDLOCK_ACCESS_NET_CONNECT_TCP;
#undef LANDLOCK_ACCESS_NET_CONNECT_TCP
#endif
#ifdef LANDLOCK_ACCESS_NET_BIND_UDP
#define QLS_HEADER_HAS_ACCESS_NET_BIND_UDP
constexpr std::uint64_t ACCESS_NET_BIND_UDP = LANDLOCK_ACCESS_NET_BIND_UDP;
#undef LANDLOCK_ACCESS_NET_BIND_UDP
constexpr std::uint64_t ACCESS_NET_CONNECT_SEND_UDP = LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP;
#undef LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP
#endif
}  // namespace kernel_header

#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_abi.h"

namespace qls {
namespace {

#ifdef SYS_landlock_create_ruleset
static_assert(SYS_landlock_create_ruleset == NR_LANDLOCK_CREATE_RULESET);
static_assert(SYS_landlock_add_rule == NR_LANDLOCK_ADD_RULE);
static_assert(SYS_landlock_restrict_self == NR_LANDLOCK_RESTRICT_SELF);
#endif

static_assert(kernel_header::CREATE_RULESET_VERSION == LANDLOCK_CREATE_RULESET_VERSION);
// An enumerator in the header, not a macro: the namespaces keep the two apart.
static_assert(::LANDLOCK_RULE_PATH_BENEATH == LANDLOCK_RULE_PATH_BENEATH);

// The path-beneath record is fixed; the ruleset record grows with the ABI,
// so only the fields both know are compared, each where the installed
// header has it: a header older than the program lacks some of them, a
// newer one has fields past them, and both are sound.
static_assert(sizeof(::landlock_path_beneath_attr) == sizeof(landlock_path_beneath_attr));
static_assert(offsetof(::landlock_path_beneath_attr, allowed_access) ==
              offsetof(landlock_path_beneath_attr, allowed_access));
static_assert(offsetof(::landlock_path_beneath_attr, parent_fd) ==
              offsetof(landlock_path_beneath_attr, parent_fd));
static_assert(offsetof(::landlock_ruleset_attr, handled_access_fs) ==
              offsetof(landlock_ruleset_attr, handled_access_fs));

static_assert(kernel_header::ACCESS_FS_EXECUTE == LANDLOCK_ACCESS_FS_EXECUTE);
static_assert(kernel_header::ACCESS_FS_WRITE_FILE == LANDLOCK_ACCESS_FS_WRITE_FILE);
static_assert(kernel_header::ACCESS_FS_READ_FILE == LANDLOCK_ACCESS_FS_READ_FILE);
static_assert(kernel_header::ACCESS_FS_READ_DIR == LANDLOCK_ACCESS_FS_READ_DIR);
static_assert(kernel_header::ACCESS_FS_REMOVE_DIR == LANDLOCK_ACCESS_FS_REMOVE_DIR);
static_assert(kernel_header::ACCESS_FS_REMOVE_FILE == LANDLOCK_ACCESS_FS_REMOVE_FILE);
static_assert(kernel_header::ACCESS_FS_MAKE_CHAR == LANDLOCK_ACCESS_FS_MAKE_CHAR);
static_assert(kernel_header::ACCESS_FS_MAKE_DIR == LANDLOCK_ACCESS_FS_MAKE_DIR);
static_assert(kernel_header::ACCESS_FS_MAKE_REG == LANDLOCK_ACCESS_FS_MAKE_REG);
static_assert(kernel_header::ACCESS_FS_MAKE_SOCK == LANDLOCK_ACCESS_FS_MAKE_SOCK);
static_assert(kernel_header::ACCESS_FS_MAKE_FIFO == LANDLOCK_ACCESS_FS_MAKE_FIFO);
static_assert(kernel_header::ACCESS_FS_MAKE_BLOCK == LANDLOCK_ACCESS_FS_MAKE_BLOCK);
static_assert(kernel_header::ACCESS_FS_MAKE_SYM == LANDLOCK_ACCESS_FS_MAKE_SYM);
#ifdef QLS_HEADER_HAS_ACCESS_FS_REFER
static_assert(kernel_header::ACCESS_FS_REFER == LANDLOCK_ACCESS_FS_REFER);
#endif
#ifdef QLS_HEADER_HAS_ACCESS_FS_TRUNCATE
static_assert(kernel_header::ACCESS_FS_TRUNCATE == LANDLOCK_ACCESS_FS_TRUNCATE);
#endif
#ifdef QLS_HEADER_HAS_ACCESS_FS_IOCTL_DEV
static_assert(kernel_header::ACCESS_FS_IOCTL_DEV == LANDLOCK_ACCESS_FS_IOCTL_DEV);
#endif
#ifdef QLS_HEADER_HAS_ACCESS_FS_RESOLVE_UNIX
static_assert(kernel_header::ACCESS_FS_RESOLVE_UNIX == LANDLOCK_ACCESS_FS_RESOLVE_UNIX);
#endif
#ifdef QLS_HEADER_HAS_SCOPES
static_assert(kernel_header::SCOPE_ABSTRACT_UNIX_SOCKET == LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET);
static_assert(kernel_header::SCOPE_SIGNAL == LANDLOCK_SCOPE_SIGNAL);
static_assert(offsetof(::landlock_ruleset_attr, scoped) == offsetof(landlock_ruleset_attr, scoped));
#endif
#ifdef QLS_HEADER_HAS_ACCESS_NET_BIND_TCP
static_assert(kernel_header::ACCESS_NET_BIND_TCP == LANDLOCK_ACCESS_NET_BIND_TCP);
static_assert(kernel_header::ACCESS_NET_CONNECT_TCP == LANDLOCK_ACCESS_NET_CONNECT_TCP);
static_assert(offsetof(::landlock_ruleset_attr, handled_access_net) ==
              offsetof(landlock_ruleset_attr, handled_access_net));
#endif
#ifdef QLS_HEADER_HAS_ACCESS_NET_BIND_UDP
static_assert(kernel_header::ACCESS_NET_BIND_UDP == LANDLOCK_ACCESS_NET_BIND_UDP);
static_assert(kernel_header::ACCESS_NET_CONNECT_SEND_UDP == LANDLOCK_ACCESS_NET_CONNECT_SEND_UDP);
#endif

}  // namespace
}  // namespace qls
