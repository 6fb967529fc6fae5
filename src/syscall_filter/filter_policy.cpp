// SPDX-License-Identifier: Apache-2.0
#include "syscall_filter/filter_policy.h"

#include <linux/audit.h>
#include <linux/fs.h>
#include <linux/kd.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/internal_error.h"

namespace qls {
namespace {

// Documented values the rule set is written against.
static_assert(AUDIT_ARCH_X86_64 == 0xC000003EU);
static_assert(AF_UNIX == 1);
static_assert(SECCOMP_RET_ALLOW == 0x7FFF0000U);

constexpr std::uint32_t REFUSE_WITH_EPERM = SECCOMP_RET_ERRNO | EPERM;
static_assert(REFUSE_WITH_EPERM == 0x00050001U);

// Calls refused whatever their arguments, by x86-64 number. None has a use
// for a command whose files are read-only but for its roots, and each acts
// where Landlock does not look.
constexpr std::uint32_t X86_64_REFUSED_CALLS[] = {
    // Process accounting, system-wide: turning it off or into a new file.
    163,  // acct
    164,  // settimeofday: the system clock
    167,  // swapon
    168,  // swapoff
    169,  // reboot: also halts, powers off, or starts a loaded kernel
    170,  // sethostname
    171,  // setdomainname
    172,  // iopl: raw access to every I/O port
    173,  // ioperm: raw access to I/O ports
    175,  // init_module: code into the kernel
    176,  // delete_module
    227,  // clock_settime: the system clock
    // POSIX message queues: their file system's create and unlink are not
    // seen by Landlock, so a queue can be made or another process's removed.
    240,  // mq_open
    241,  // mq_unlink
    246,  // kexec_load: replaces the running kernel
    313,  // finit_module
    320,  // kexec_file_load
    // A BPF program attached to the kernel runs outside every domain.
    321,  // bpf
    // No ring can be set up here; a ring inherited from the caller does its
    // work with the caller's rights, outside the sandbox.
    425,  // io_uring_setup
    426,  // io_uring_enter
    427,  // io_uring_register
    // Changes the flags of mounts that every process sees: read-only,
    // nosuid, nodev, noexec.
    442,  // mount_setattr
};
static_assert(SYS_acct == 163 && SYS_settimeofday == 164 && SYS_swapon == 167 &&
              SYS_swapoff == 168 && SYS_reboot == 169 && SYS_sethostname == 170 &&
              SYS_setdomainname == 171 && SYS_iopl == 172 && SYS_ioperm == 173 &&
              SYS_init_module == 175 && SYS_delete_module == 176 && SYS_clock_settime == 227 &&
              SYS_mq_open == 240 && SYS_mq_unlink == 241 && SYS_kexec_load == 246 &&
              SYS_finit_module == 313 && SYS_kexec_file_load == 320 && SYS_bpf == 321 &&
              SYS_io_uring_setup == 425 && SYS_io_uring_enter == 426 &&
              SYS_io_uring_register == 427 && SYS_mount_setattr == 442);

// ioctl requests refused on any descriptor. Landlock sees ioctls only on
// device files outside its rules, and these act through a terminal the
// command inherited or through any file, even one opened for reading.
constexpr std::uint32_t X86_64_REFUSED_IOCTLS[] = {
    // Input pushed into the terminal the command was started on is read by
    // the caller's shell after the command has ended, outside any sandbox.
    0x5412,  // TIOCSTI: a byte into a terminal's input
    0x541C,  // TIOCLINUX: the console selection, pasted as input
    // What a key types on the caller's console: the same input, planted.
    0x4B47,  // KDSKBENT: the keymap
    0x4B49,  // KDSKBSENT: a function key's string
    0x4B4D,  // KDSETKEYCODE: scancode to keycode
    // Whole file systems, through any file on them.
    0xC0045877,  // FIFREEZE: every writer on the file system hangs
    0xC0045878,  // FITHAW
    0x41009432,  // FS_IOC_SETFSLABEL
};
static_assert(TIOCSTI == 0x5412 && TIOCLINUX == 0x541C);
static_assert(KDSKBENT == 0x4B47 && KDSKBSENT == 0x4B49 && KDSETKEYCODE == 0x4B4D);
static_assert(FIFREEZE == 0xC0045877 && FITHAW == 0xC0045878 && FS_IOC_SETFSLABEL == 0x41009432);

// syslog(2) actions that destroy or silence the kernel log; reading it is
// left alone.
constexpr std::uint32_t X86_64_REFUSED_SYSLOG_ACTIONS[] = {
    4,  // SYSLOG_ACTION_READ_CLEAR
    5,  // SYSLOG_ACTION_CLEAR
    6,  // SYSLOG_ACTION_CONSOLE_OFF
    7,  // SYSLOG_ACTION_CONSOLE_ON
    8,  // SYSLOG_ACTION_CONSOLE_LEVEL
};

// Only x86-64 has a filter; the numbers are those of its own call table.
constexpr FilterTarget FILTER_TARGETS[] = {
    {"x86_64", AUDIT_ARCH_X86_64, 41, 16, 103, X86_64_REFUSED_CALLS, X86_64_REFUSED_IOCTLS,
     X86_64_REFUSED_SYSLOG_ACTIONS},
};
static_assert(SYS_socket == 41 && SYS_ioctl == 16 && SYS_syslog == 103);

// The kernel takes an ioctl's request, and the log's action, as a 32-bit
// number: the upper half of the slot never reaches it, so it must not decide
// the verdict either.
constexpr ArgCondition low_half_is(std::uint8_t arg_index, std::uint32_t value) {
  return {.arg_index = arg_index,
          .width = ArgCondition::Width::Bits32,
          .comparison = ArgCondition::Comparison::Equal,
          .operand = value};
}

std::vector<SyscallRule> any_of(std::uint8_t arg_index, std::span<const std::uint32_t> values) {
  std::vector<SyscallRule> rules;
  rules.reserve(values.size());
  for (const std::uint32_t value : values) rules.push_back({{low_half_is(arg_index, value)}});
  return rules;
}

}  // namespace

const FilterTarget* find_filter_target(std::string_view arch_name) {
  for (const FilterTarget& target : FILTER_TARGETS) {
    if (target.arch_name == arch_name) return &target;
  }
  return nullptr;
}

SyscallFilter make_syscall_filter(const FilterTarget& target) {
  const ArgCondition family_is_not_unix{
      .arg_index = 0,
      // The kernel takes the family as an int: the upper half of the slot
      // never reaches it, so it must not decide the verdict either.
      .width = ArgCondition::Width::Bits32,
      .comparison = ArgCondition::Comparison::NotEqual,
      .operand = AF_UNIX,
  };
  SyscallFilter filter;
  filter.target_arch = target.audit_arch;
  filter.entries[target.socket_nr] = {SyscallRule{{family_is_not_unix}}};
  for (const std::uint32_t nr : target.refused_calls) filter.entries[nr] = {};
  filter.entries[target.ioctl_nr] = any_of(1, target.refused_ioctls);
  filter.entries[target.syslog_nr] = any_of(0, target.refused_syslog_actions);
  filter.action_on_match = REFUSE_WITH_EPERM;
  filter.default_action = SECCOMP_RET_ALLOW;
  return filter;
}

Result<FilterProgram, ConfineError> build_syscall_filter_for(std::string_view arch_name) {
  const FilterTarget* target = find_filter_target(arch_name);
  if (target == nullptr) {
    return ConfineError{"seccomp: no filter for " + std::string(arch_name)};
  }
  auto compiled = compile_syscall_filter(make_syscall_filter(*target));
  if (!compiled.ok()) {
    // The rule set is fixed and a few instructions long: this is a defect.
    internal_error("the seccomp rule set does not compile: " +
                   std::string(describe_compile_error(compiled.error())));
  }
  return std::move(compiled).value();
}

Result<FilterProgram, ConfineError> build_syscall_filter() {
  return build_syscall_filter_for(BUILD_ARCH);
}

}  // namespace qls
