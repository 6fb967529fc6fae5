// SPDX-License-Identifier: Apache-2.0
// The refusal rows of x86-64, the one table the filter, its reference page
// and the tests are made from. Each number is written out, as a reader holds
// it against the kernel's table, and checked against the installed header
// at compile time; so is each ioctl request, against the header that
// defines it, or against its documented encoding where no installed header
// has it.
//
// Read two ways: compact_rows.h folds the rows at compile time into the
// launcher's compact rows (numbers, conditions and answers, no texts and no
// pointers), which the launcher's program is folded from in turn, and
// refusal_documents.cpp gives the rows whole, with their names, conditions
// in words and reasons, to the reference page's generator and the tests.
// The launcher reads the rows only in constant expressions, so none of the
// texts is in its image. Private to the subsystem.
#pragma once

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/f2fs.h>
#include <linux/fs.h>
#include <linux/fscrypt.h>
#include <linux/fsverity.h>
#include <linux/ioprio.h>
#include <linux/kd.h>
#include <linux/keyctl.h>
#include <linux/mount.h>
#include <linux/perf_event.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>

#include "syscall_filter/refusal_table.h"

namespace qls::refusal_rows {

// Because the function is consteval, each call is worked out by the compiler, so the comparison
// costs nothing at run time and a number that checked_number does not accept stops the build. The
// first argument is the value typed in the table and the second the header's macro. The second is
// an unsigned long because the ioctl macros that carry an argument size take it from sizeof, which
// is that wide on 64-bit targets.
consteval std::uint32_t checked(std::uint32_t written, unsigned long header) {
  return checked_number(written, header);
}

// The kernel reads an int or unsigned int argument as 32 bits: the upper
// half of the slot never reaches it, so it must not decide the verdict
// either.
constexpr ArgCondition int_is(std::uint8_t arg, std::uint32_t value) {
  // Argument indexes count from 0, so ioctl's descriptor is argument 0 and its request argument 1.
  // With int_is(1, 0x5412) a slot holding 0x1'0000'5412 matches just as 0x5412 does, since only
  // the low half is compared. No mask is given here, so the field keeps its default.
  return {.arg_index = arg,
          .width = ArgCondition::Width::Bits32,
          .comparison = ArgCondition::Comparison::Equal,
          .operand = value};
}

// The inverse of int_is, for rows that let one value through and refuse the rest: int_is_not(0,
// AF_UNIX) holds for every socket family but AF_UNIX. The 32-bit width matters in this direction
// too, for a stray bit in the upper half would otherwise make the permitted value look like a
// different one.
constexpr ArgCondition int_is_not(std::uint8_t arg, std::uint32_t value) {
  return {.arg_index = arg,
          .width = ArgCondition::Width::Bits32,
          .comparison = ArgCondition::Comparison::NotEqual,
          .operand = value};
}

// The bits of `mask` of an int argument are those of `value`.
constexpr ArgCondition int_masked_is(std::uint8_t arg, std::uint32_t mask, std::uint32_t value) {
  // The operand is compared with the argument after masking, so value should have no bit outside
  // mask, as is the case in each use below. With mask 0xFFFF'FF00 and value 0x4B00, the request
  // 0x4B3A is reduced to 0x4B00 and matches, while 0x5412 is reduced to 0x5400 and does not.
  return {.arg_index = arg,
          .width = ArgCondition::Width::Bits32,
          .comparison = ArgCondition::Comparison::Equal,
          .operand = value,
          .mask = mask};
}

// A pointer or an unsigned long: the whole slot.
constexpr ArgCondition word_is_not(std::uint8_t arg, std::uint64_t value) {
  // Used with 0 to tell a pointer that was given from a null one. All 64 bits have to count: an
  // address such as 0x7F00'0000'0000 has a low half of zero and would pass for null if it were
  // compared as an int.
  return {.arg_index = arg,
          .width = ArgCondition::Width::Bits64,
          .comparison = ArgCondition::Comparison::NotEqual,
          .operand = value};
}

// The same value serves as mask and operand, so the condition holds when that bit is set, whatever
// the other flags are. For bit 4, flags of 12 leave 4 and match, while flags of 8 leave 0 and do
// not. Pass a nonzero bit: with 0 the comparison would be 0 against 0, which is true of every
// argument. With several bits, all of them would have to be set.
constexpr ArgCondition word_has_bit(std::uint8_t arg, std::uint64_t bit) {
  return {.arg_index = arg,
          .width = ArgCondition::Width::Bits64,
          .comparison = ArgCondition::Comparison::Equal,
          .operand = bit,
          .mask = bit};
}

// Builds the row of a call that is refused whatever its arguments are. QLS_CALLS supplies the
// first two parameters, name and numbers, in one go. The default answer suits nearly every row;
// clone3 is the one that passes another, since ENOSYS is what makes the C library fall back to
// clone.
constexpr Refusal refuse(std::string_view name, Numbers numbers, std::string_view reason,
                         Answer answer = Answer::Eperm) {
  // The fields are filled by position, and condition and reason are both string views, so swapping
  // the two texts would still compile. The empty When and the empty condition text belong
  // together: rows_are_consistent rejects a row that has one without the other. The x86-64 number
  // lands in the row's number field, which is the one the tables are ordered by.
  return {name, numbers.x86_64, numbers.aarch64, {}, answer, "", reason};
}

// Builds a row that refuses a call only when its arguments meet the conditions. Several conditions
// in one When narrow the refusal, as in the prlimit64 row, which needs both a foreign pid and a
// new limit. Separate rows with the same number widen it, as in the two setpriority rows, where
// either is enough. There is no answer parameter, so every conditional row answers EPERM, which
// also keeps the rows of one number in agreement.
constexpr Refusal refuse_when(std::string_view name, Numbers numbers, When when,
                              std::string_view condition, std::string_view reason) {
  return {name, numbers.x86_64, numbers.aarch64, when, Answer::Eperm, condition, reason};
}

// Shorthand for the common case of a single condition. It wraps the condition in a When and hands
// over to the overload above, so the layout of a conditional row is written in one place.
constexpr Refusal refuse_when(std::string_view name, Numbers numbers, ArgCondition only,
                              std::string_view condition, std::string_view reason) {
  return refuse_when(name, numbers, When{only}, condition, reason);
}

// The numbers of a call written with its name.
constexpr Numbers numbers_of(std::string_view /*name*/, Numbers numbers) { return numbers; }

// QLS_CALLS yields a name and a pair of numbers; numbers_of keeps the pair, as request and
// requests write the name "ioctl" themselves. Holding the pair in one constant gives all the ioctl
// rows the same numbers, 16 on x86-64 and 29 on aarch64.
inline constexpr Numbers IOCTL = numbers_of(QLS_CALLS(ioctl, 16, 29));

// ioctl's request is an unsigned int.
constexpr Refusal request(std::string_view name, std::uint32_t value, std::string_view reason) {
  // The name passed in is the request's, and it becomes the condition in words; the row's own name
  // stays "ioctl", as the consistency check wants one name per number. Argument 0, the descriptor,
  // is not looked at, so the refusal applies to whatever kind of file it refers to.
  return refuse_when("ioctl", IOCTL, int_is(1, value), name, reason);
}

// A group of requests: the bits of `mask` are those of `value`, and the
// request is none of `allowed`.
constexpr Refusal requests(std::string_view names, std::uint32_t mask, std::uint32_t value,
                           std::string_view reason, std::span<const std::uint32_t> allowed = {}) {
  // The mask selects the group and the allowed list takes single requests out of it again. In the
  // K family, 0x4B33 matches the type byte but stands in K_FAMILY_GETTERS, so the row does not
  // refuse it; 0x4B3A matches and is not listed, so it is refused. A request the kernel adds to
  // such a group later is therefore refused until someone lists it. With the default empty list
  // the whole group is refused.
  return refuse_when("ioctl", IOCTL, When{int_masked_is(1, mask, value)}.unless(allowed), names,
                     reason);
}

// A request's number without its argument size (bits 16 to 29), for a
// request whose argument record grows between kernels.
inline constexpr std::uint32_t ANY_SIZE = 0xC000'FFFFU;
// The type byte alone: requests of the old kind, with no direction or size.
inline constexpr std::uint32_t TYPE_BYTE = 0xFFFF'FF00U;
// Sixteen consecutive requests from one divisible by 16.
inline constexpr std::uint32_t SIXTEEN = 0xFFFF'FFF0U;

// Kept apart from its name in the same way as IOCTL, because log_action writes "syslog" into each
// row itself.
inline constexpr Numbers SYSLOG = numbers_of(QLS_CALLS(syslog, 103, 116));

// syslog's action is an int.
constexpr Refusal log_action(std::uint32_t action, std::string_view name, std::string_view reason) {
  // Each row refuses a single action, and the rows together make up the refused set. An action
  // without a row, such as 3, which reads the log without consuming it, is not refused by this
  // table.
  return refuse_when("syslog", SYSLOG, int_is(0, action), name, reason);
}

// Getters of the console's keyboard, font and screen map requests: they
// read what the refused setters write.
inline constexpr std::uint32_t K_FAMILY_GETTERS[] = {
    checked(0x4B31, KDGETLED),    checked(0x4B33, KDGKBTYPE),      checked(0x4B3B, KDGETMODE),
    checked(0x4B40, GIO_SCRNMAP), checked(0x4B44, KDGKBMODE),      checked(0x4B46, KDGKBENT),
    checked(0x4B48, KDGKBSENT),   checked(0x4B4A, KDGKBDIACR),     checked(0x4B4C, KDGETKEYCODE),
    checked(0x4B60, GIO_FONT),    checked(0x4B62, KDGKBMETA),      checked(0x4B64, KDGKBLED),
    checked(0x4B66, GIO_UNIMAP),  checked(0x4B69, GIO_UNISCRNMAP), checked(0x4B6B, GIO_FONTX),
    checked(0x4B70, GIO_CMAP),    checked(0x4BFA, KDGKBDIACRUC),
};

// Encodings of requests no installed header defines, from the kernel's own
// definitions: _IOC(direction, type, number, size of the argument).
constexpr std::uint32_t ioc(std::uint32_t direction, char type, std::uint32_t nr,
                            std::uint32_t size) {
  // For FIFREEZE, ioc(3, 'X', 119, 4) gives 0xC000'0000 for the direction, 0x0004'0000 for the
  // size, 0x5800 for the letter and 0x77 for the number, together 0xC004'5877. Nothing checks the
  // ranges: a number above 255 would spill into the type byte, and a size of 16384 or more into
  // the direction bits. The type should be a plain ASCII letter, as a negative char would be
  // sign-extended by the cast and set the upper bits.
  return direction << 30U | size << 16U | static_cast<std::uint32_t>(type) << 8U | nr;
}
// Directions are seen from the calling program: W means that it hands data to the kernel. On its
// own it gives requests that begin with 0x4, as its value 1 is shifted to bit 30.
inline constexpr std::uint32_t W = _IOC_WRITE;
// The kernel hands data back to the program. On its own it gives requests that begin with 0x8, and
// W | R gives those that begin with 0xC. A request with no argument uses direction 0 and size 0,
// as EXT4_IOC_SWAP_BOOT does.
inline constexpr std::uint32_t R = _IOC_READ;
// Ties ioc to the installed headers through two requests that they do define, one with both
// directions and one with R alone; the second comes to 0x8004'587D. This vouches for the way the
// fields are packed, not for the numbers and sizes typed in the rows that use ioc, which have to
// be compared with the kernel's definitions by hand.
static_assert(ioc(W | R, 'X', 119, 4) == FIFREEZE && ioc(R, 'X', 125, 4) == F2FS_IOC_SHUTDOWN);

inline constexpr std::string_view USER_NAMESPACE =
    "a user namespace, whose root reaches the kernel code only a namespace's root reaches "
    "(netfilter tables, file system contexts), where most local privilege escalations lie";
inline constexpr std::string_view DEVICE_NODE =
    "a device node in a root opens the device it names past every rule (a whiteout, 0:0, is "
    "one too)";

inline constexpr Refusal ROWS[] = {
    // Requests on any descriptor: Landlock checks ioctls only on device files
    // it has no rule for, and these work through a terminal the command
    // inherited, a socket of any family, or any file, even one opened only
    // for reading.
    request("TIOCSTI", checked(0x5412, TIOCSTI),
            "pushes input into a terminal, read by the caller's shell after the command"),
    request("TIOCLINUX", checked(0x541C, TIOCLINUX),
            "pastes the console selection as input, among other console actions"),
    request("TIOCCONS", checked(0x541D, TIOCCONS), "redirects the system console to a terminal"),
    requests("the K family but its getters (KD*, KIOC*, GIO_*/PIO_*)", TYPE_BYTE, 0x4B00,
             "changes the console's keymap, accents, fonts, modes, LEDs and I/O ports",
             K_FAMILY_GETTERS),
    request("VT_SETMODE", checked(0x5602, VT_SETMODE),
            "makes every switch away from the virtual console wait for the command"),
    request("VT_ACTIVATE", checked(0x5606, VT_ACTIVATE), "switches the display to another console"),
    request("VT_DISALLOCATE", checked(0x5608, VT_DISALLOCATE), "removes other virtual consoles"),
    request("VT_RESIZE", checked(0x5609, VT_RESIZE), "resizes every virtual console"),
    request("VT_RESIZEX", checked(0x560A, VT_RESIZEX), "resizes every virtual console"),
    request("VT_LOCKSWITCH", checked(0x560B, VT_LOCKSWITCH), "stops all console switching"),
    request("VT_UNLOCKSWITCH", checked(0x560C, VT_UNLOCKSWITCH),
            "lets console switching go on against its locker"),
    request("VT_SETACTIVATE", checked(0x560F, VT_SETACTIVATE),
            "switches the display to another console"),
    request("FIFREEZE", checked(0xC004'5877, FIFREEZE),
            "freezes the whole file system: every writer there hangs"),
    request("FITHAW", checked(0xC004'5878, FITHAW), "thaws a frozen file system"),
    request("FITRIM", checked(0xC018'5879, FITRIM),
            "discards the free blocks of a whole file system"),
    request("FS_IOC_SHUTDOWN (XFS_IOC_GOINGDOWN, EXT4_IOC_SHUTDOWN, F2FS_IOC_SHUTDOWN)",
            checked(0x8004'587D, F2FS_IOC_SHUTDOWN),
            "shuts the whole file system down: every later access fails with EIO"),
    request("XFS_IOC_FSGROWFSDATA", ioc(W, 'X', 110, 16), "grows a whole XFS file system"),
    request("XFS_IOC_FSGROWFSLOG", ioc(W, 'X', 111, 8), "grows a whole XFS file system's log"),
    request("XFS_IOC_FSGROWFSRT", ioc(W, 'X', 112, 16), "grows a whole XFS real-time section"),
    request("XFS_IOC_SET_RESBLKS", ioc(R, 'X', 114, 16),
            "sets the blocks an XFS file system keeps in reserve"),
    request("XFS_IOC_ERROR_INJECTION", ioc(W, 'X', 116, 8),
            "makes an XFS file system fail on purpose"),
    request("XFS_IOC_ERROR_CLEARALL", ioc(W, 'X', 117, 8), "clears XFS's injected errors"),
    requests("XFS_IOC_ATTRMULTI_BY_HANDLE", ANY_SIZE, ioc(W, 'X', 123, 0),
             "changes extended attributes of any file, by handle, with no path to check"),
    requests("XFS_IOC_SCRUB_METADATA", ANY_SIZE, ioc(W | R, 'X', 60, 0),
             "checks and repairs a whole XFS file system's metadata"),
    requests("XFS_IOC_SCRUBV_METADATA", ANY_SIZE, ioc(W | R, 'X', 64, 0),
             "checks and repairs a whole XFS file system's metadata"),
    request("EXT4_IOC_GROUP_EXTEND", ioc(W, 'f', 7, 8), "grows a whole ext4 file system"),
    request("EXT4_IOC_GROUP_ADD", ioc(W, 'f', 8, 40), "grows a whole ext4 file system"),
    request("EXT4_IOC_RESIZE_FS", ioc(W, 'f', 16, 8), "resizes a whole ext4 file system"),
    request("EXT4_IOC_SWAP_BOOT", ioc(0, 'f', 17, 0),
            "swaps a file with the file system's boot loader inode"),
    request("EXT4_IOC_CHECKPOINT", ioc(W, 'f', 43, 4),
            "checkpoints, and may discard, a whole ext4 journal"),
    request("EXT4_IOC_SETFSUUID", ioc(W, 'f', 44, 8), "changes a whole ext4 file system's UUID"),
    requests("EXT4_IOC_SET_TUNE_SB_PARAM", ANY_SIZE, ioc(W, 'f', 46, 0),
             "changes a whole ext4 file system's superblock settings"),
    request("FS_IOC_REMOVE_ENCRYPTION_KEY", checked(0xC040'6618, FS_IOC_REMOVE_ENCRYPTION_KEY),
            "locks encrypted folders of the whole file system, for every process"),
    request("FS_IOC_REMOVE_ENCRYPTION_KEY_ALL_USERS",
            checked(0xC040'6619, FS_IOC_REMOVE_ENCRYPTION_KEY_ALL_USERS),
            "locks encrypted folders of the whole file system, for every process"),
    request("FS_IOC_ADD_ENCRYPTION_KEY", checked(0xC050'6617, FS_IOC_ADD_ENCRYPTION_KEY),
            "adds a key to the file system's own keyring, shared by every process"),
    request("FS_IOC_GET_ENCRYPTION_PWSALT", checked(0x4010'6614, FS_IOC_GET_ENCRYPTION_PWSALT),
            "may write a new salt into the file system's superblock"),
    request("FS_IOC_ENABLE_VERITY", checked(0x4080'6685, FS_IOC_ENABLE_VERITY),
            "makes a file read-only for good, through a descriptor opened for reading"),
    request("BTRFS_IOC_SNAP_CREATE", checked(0x5000'9401, BTRFS_IOC_SNAP_CREATE),
            "makes a snapshot, which may lie outside every root"),
    request("BTRFS_IOC_RESIZE", checked(0x5000'9403, BTRFS_IOC_RESIZE),
            "resizes a whole btrfs file system"),
    request("BTRFS_IOC_SCAN_DEV", checked(0x5000'9404, BTRFS_IOC_SCAN_DEV),
            "registers a device with btrfs"),
    request("BTRFS_IOC_FORGET_DEV", checked(0x5000'9405, BTRFS_IOC_FORGET_DEV),
            "unregisters btrfs devices"),
    request("BTRFS_IOC_ADD_DEV", checked(0x5000'940A, BTRFS_IOC_ADD_DEV),
            "adds a device to a whole btrfs file system"),
    request("BTRFS_IOC_RM_DEV", checked(0x5000'940B, BTRFS_IOC_RM_DEV),
            "removes a device from a whole btrfs file system"),
    request("BTRFS_IOC_BALANCE", checked(0x5000'940C, BTRFS_IOC_BALANCE),
            "rebalances a whole btrfs file system"),
    request("BTRFS_IOC_SUBVOL_CREATE", checked(0x5000'940E, BTRFS_IOC_SUBVOL_CREATE),
            "makes a subvolume, which Landlock does not see as a new directory"),
    request("BTRFS_IOC_SNAP_DESTROY", checked(0x5000'940F, BTRFS_IOC_SNAP_DESTROY),
            "removes a subvolume, which may lie outside every root"),
    request("BTRFS_IOC_DEFAULT_SUBVOL", checked(0x4008'9413, BTRFS_IOC_DEFAULT_SUBVOL),
            "sets what the whole file system mounts by default"),
    request("BTRFS_IOC_SNAP_CREATE_V2", checked(0x5000'9417, BTRFS_IOC_SNAP_CREATE_V2),
            "makes a snapshot, which may lie outside every root"),
    request("BTRFS_IOC_SUBVOL_CREATE_V2", checked(0x5000'9418, BTRFS_IOC_SUBVOL_CREATE_V2),
            "makes a subvolume, which Landlock does not see as a new directory"),
    request("BTRFS_IOC_SUBVOL_SETFLAGS", checked(0x4008'941A, BTRFS_IOC_SUBVOL_SETFLAGS),
            "makes a whole subvolume read-only or writable"),
    request("BTRFS_IOC_SCRUB", checked(0xC400'941B, BTRFS_IOC_SCRUB),
            "checks and repairs a whole btrfs device"),
    request("BTRFS_IOC_SCRUB_CANCEL", checked(0x941C, BTRFS_IOC_SCRUB_CANCEL),
            "cancels a scrub of the whole file system"),
    request("BTRFS_IOC_BALANCE_V2", checked(0xC400'9420, BTRFS_IOC_BALANCE_V2),
            "rebalances a whole btrfs file system"),
    request("BTRFS_IOC_BALANCE_CTL", checked(0x4004'9421, BTRFS_IOC_BALANCE_CTL),
            "pauses or cancels a balance of the whole file system"),
    request("BTRFS_IOC_SET_RECEIVED_SUBVOL", checked(0xC0C8'9425, BTRFS_IOC_SET_RECEIVED_SUBVOL),
            "rewrites a subvolume's received identity"),
    request("BTRFS_IOC_QUOTA_CTL", checked(0xC010'9428, BTRFS_IOC_QUOTA_CTL),
            "switches quotas of a whole btrfs file system"),
    request("BTRFS_IOC_QGROUP_ASSIGN", checked(0x4018'9429, BTRFS_IOC_QGROUP_ASSIGN),
            "changes btrfs quota groups"),
    request("BTRFS_IOC_QGROUP_CREATE", checked(0x4010'942A, BTRFS_IOC_QGROUP_CREATE),
            "changes btrfs quota groups"),
    request("BTRFS_IOC_QGROUP_LIMIT", checked(0x8030'942B, BTRFS_IOC_QGROUP_LIMIT),
            "sets btrfs quota limits"),
    request("BTRFS_IOC_QUOTA_RESCAN", checked(0x4040'942C, BTRFS_IOC_QUOTA_RESCAN),
            "rescans a whole btrfs file system's quotas"),
    request("BTRFS_IOC_DEV_REPLACE", checked(0xCA28'9435, BTRFS_IOC_DEV_REPLACE),
            "replaces a device of a whole btrfs file system"),
    request("BTRFS_IOC_SET_FEATURES", checked(0x4030'9439, BTRFS_IOC_SET_FEATURES),
            "changes a whole btrfs file system's features"),
    request("BTRFS_IOC_RM_DEV_V2", checked(0x5000'943A, BTRFS_IOC_RM_DEV_V2),
            "removes a device from a whole btrfs file system"),
    request("BTRFS_IOC_SNAP_DESTROY_V2", checked(0x5000'943F, BTRFS_IOC_SNAP_DESTROY_V2),
            "removes a subvolume, which may lie outside every root"),
    request("F2FS_IOC_GARBAGE_COLLECT", checked(0x4004'F506, F2FS_IOC_GARBAGE_COLLECT),
            "collects garbage across a whole f2fs file system"),
    request("F2FS_IOC_WRITE_CHECKPOINT", checked(0xF507, F2FS_IOC_WRITE_CHECKPOINT),
            "checkpoints a whole f2fs file system"),
    request("F2FS_IOC_FLUSH_DEVICE", checked(0x4008'F50A, F2FS_IOC_FLUSH_DEVICE),
            "moves a whole f2fs device's data"),
    request("F2FS_IOC_GARBAGE_COLLECT_RANGE", checked(0x4018'F50B, F2FS_IOC_GARBAGE_COLLECT_RANGE),
            "collects garbage across a whole f2fs file system"),
    request("F2FS_IOC_RESIZE_FS", checked(0x4008'F510, F2FS_IOC_RESIZE_FS),
            "resizes a whole f2fs file system"),
    request("FS_IOC_SETFSLABEL", checked(0x4100'9432, FS_IOC_SETFSLABEL),
            "changes a whole file system's label"),
    // The device layer answers these on any socket, AF_UNIX included.
    request("SIOCADDRT", checked(0x890B, SIOCADDRT), "adds a route"),
    request("SIOCDELRT", checked(0x890C, SIOCDELRT), "removes a route"),
    request("SIOCRTMSG", checked(0x890D, SIOCRTMSG), "a routing request"),
    request("SIOCSIFLINK", checked(0x8911, SIOCSIFLINK), "sets a network device's link"),
    request("SIOCSIFFLAGS", checked(0x8914, SIOCSIFFLAGS),
            "brings a network device up or down, among its other flags"),
    request("SIOCSIFADDR", checked(0x8916, SIOCSIFADDR), "sets a network device's address"),
    request("SIOCSIFDSTADDR", checked(0x8918, SIOCSIFDSTADDR),
            "sets a network device's peer address"),
    request("SIOCSIFBRDADDR", checked(0x891A, SIOCSIFBRDADDR),
            "sets a network device's broadcast address"),
    request("SIOCSIFNETMASK", checked(0x891C, SIOCSIFNETMASK), "sets a network device's netmask"),
    request("SIOCSIFMETRIC", checked(0x891E, SIOCSIFMETRIC), "sets a network device's metric"),
    request("SIOCSIFMEM", checked(0x8920, SIOCSIFMEM), "sets a network device's memory"),
    request("SIOCSIFMTU", checked(0x8922, SIOCSIFMTU), "sets a network device's MTU"),
    request("SIOCSIFNAME", checked(0x8923, SIOCSIFNAME), "renames a network device"),
    request("SIOCSIFHWADDR", checked(0x8924, SIOCSIFHWADDR),
            "sets a network device's hardware address"),
    request("SIOCSIFENCAP", checked(0x8926, SIOCSIFENCAP), "sets a network device's encapsulation"),
    request("SIOCSIFSLAVE", checked(0x8930, SIOCSIFSLAVE), "enslaves a network device"),
    request("SIOCADDMULTI", checked(0x8931, SIOCADDMULTI),
            "adds a multicast address to a network device"),
    request("SIOCDELMULTI", checked(0x8932, SIOCDELMULTI),
            "removes a multicast address from a network device"),
    request("SIOCSIFPFLAGS", checked(0x8934, SIOCSIFPFLAGS),
            "sets a network device's private flags"),
    request("SIOCDIFADDR", checked(0x8936, SIOCDIFADDR), "removes a network device's address"),
    request("SIOCSIFHWBROADCAST", checked(0x8937, SIOCSIFHWBROADCAST),
            "sets a network device's hardware broadcast address"),
    request("SIOCGIFBR", checked(0x8940, SIOCGIFBR),
            "the bridge requests of old, which add and remove bridges through this number too"),
    request("SIOCSIFBR", checked(0x8941, SIOCSIFBR), "adds and removes bridges"),
    request("SIOCSIFTXQLEN", checked(0x8943, SIOCSIFTXQLEN),
            "sets a network device's queue length"),
    request("SIOCETHTOOL", checked(0x8946, SIOCETHTOOL),
            "changes a network device's settings (its getters go with it)"),
    request("SIOCSMIIREG", checked(0x8949, SIOCSMIIREG), "writes a network device's PHY register"),
    request("SIOCWANDEV", checked(0x894A, SIOCWANDEV), "sets a WAN device's settings"),
    request("SIOCDARP", checked(0x8953, SIOCDARP), "removes an ARP entry"),
    request("SIOCSARP", checked(0x8955, SIOCSARP), "sets an ARP entry"),
    request("SIOCDRARP", checked(0x8960, SIOCDRARP), "removes a reverse-ARP entry"),
    request("SIOCSRARP", checked(0x8962, SIOCSRARP), "sets a reverse-ARP entry"),
    request("SIOCSIFMAP", checked(0x8971, SIOCSIFMAP), "sets a network device's hardware map"),
    request("SIOCADDDLCI", checked(0x8980, SIOCADDDLCI), "adds a frame-relay device"),
    request("SIOCDELDLCI", checked(0x8981, SIOCDELDLCI), "removes a frame-relay device"),
    request("SIOCGIFVLAN", checked(0x8982, SIOCGIFVLAN),
            "the VLAN requests, which add and remove VLAN devices through this number too"),
    request("SIOCSIFVLAN", checked(0x8983, SIOCSIFVLAN), "adds and removes VLAN devices"),
    request("SIOCBONDENSLAVE", checked(0x8990, SIOCBONDENSLAVE), "adds a device to a bond"),
    request("SIOCBONDRELEASE", checked(0x8991, SIOCBONDRELEASE), "removes a device from a bond"),
    request("SIOCBONDSETHWADDR", checked(0x8992, SIOCBONDSETHWADDR),
            "sets a bond's hardware address"),
    request("SIOCBONDCHANGEACTIVE", checked(0x8995, SIOCBONDCHANGEACTIVE),
            "changes a bond's active device"),
    request("SIOCBRADDBR", checked(0x89A0, SIOCBRADDBR), "adds a bridge"),
    request("SIOCBRDELBR", checked(0x89A1, SIOCBRDELBR), "removes a bridge"),
    request("SIOCBRADDIF", checked(0x89A2, SIOCBRADDIF), "adds a device to a bridge"),
    request("SIOCBRDELIF", checked(0x89A3, SIOCBRDELIF), "removes a device from a bridge"),
    request("SIOCSHWTSTAMP", checked(0x89B0, SIOCSHWTSTAMP),
            "sets a network device's hardware time stamping"),
    requests("SIOCPROTOPRIVATE to SIOCPROTOPRIVATE+15", SIXTEEN, checked(0x89E0, SIOCPROTOPRIVATE),
             "protocols' own requests, setters among them"),
    requests("SIOCDEVPRIVATE to SIOCDEVPRIVATE+15", SIXTEEN, checked(0x89F0, SIOCDEVPRIVATE),
             "network devices' own requests (the old bridge commands among them)"),
    // Wireless extensions: an even number sets, an odd one gets.
    requests("the wireless setters, SIOCSIW* (even numbers from 0x8B00 to 0x8BFE)", 0xFFFF'FF01U,
             0x8B00, "changes a wireless device's settings"),

    refuse_when(QLS_CALLS(socket, 41, 198), int_is_not(0, AF_UNIX), "family other than AF_UNIX",
                "a socket that reaches beyond the machine's unix sockets"),
    // Making a socket of a family, even a pair that reaches nothing, makes
    // the kernel load the family's module if it is not loaded yet.
    refuse_when(QLS_CALLS(socketpair, 53, 199), int_is_not(0, AF_UNIX), "family other than AF_UNIX",
                "makes the kernel load the family's module (net-pf-N), started as root outside "
                "every sandbox"),
    // The kernel reads the low half of clone's flags, and refuses unshare's
    // flags above it.
    refuse_when(QLS_CALLS(clone, 56, 220), int_masked_is(0, CLONE_NEWUSER, CLONE_NEWUSER),
                "flag CLONE_NEWUSER", USER_NAMESPACE),
    refuse_when(QLS_CALLS(fcntl, 72, 25), int_is(1, F_SETLEASE), "F_SETLEASE",
                "a lease makes every other opener of the file wait"),
    log_action(2, "action 2 (READ)", "consumes the unread kernel messages"),
    log_action(4, "action 4 (READ_CLEAR)", "clears the kernel log"),
    log_action(5, "action 5 (CLEAR)", "clears the kernel log"),
    log_action(6, "action 6 (CONSOLE_OFF)", "silences the kernel log on the console"),
    log_action(7, "action 7 (CONSOLE_ON)", "sets the console's log level back"),
    log_action(8, "action 8 (CONSOLE_LEVEL)", "sets the console's log level"),
    // Landlock refuses making a device node outside the roots, and leaves
    // out MAKE_CHAR and MAKE_BLOCK in them; a kernel may still allow the
    // whiteout (a character device 0:0) there.
    refuse_when(QLS_CALL_NOT_ON_AARCH64(mknod, 133), int_masked_is(1, S_IFMT, S_IFCHR),
                "type S_IFCHR, a character device", DEVICE_NODE),
    refuse_when(QLS_CALL_NOT_ON_AARCH64(mknod, 133), int_masked_is(1, S_IFMT, S_IFBLK),
                "type S_IFBLK, a block device", DEVICE_NODE),
    // A process names itself by 0, as nice(3) does: by number its own pid
    // and another's look alike to the filter, so every pid is refused.
    refuse_when(QLS_CALLS(setpriority, 141, 140), int_is_not(0, PRIO_PROCESS),
                "which other than PRIO_PROCESS",
                "changes the nice value of every process of a group or of a user"),
    refuse_when(QLS_CALLS(setpriority, 141, 140), int_is_not(1, 0),
                "who other than 0, the caller's own pid too",
                "changes another process's nice value; a process names itself by 0, since the "
                "filter cannot tell its pid from another's"),
    refuse(QLS_CALLS(adjtimex, 159, 171),
           "steps, slews or retunes the system clock; its reading goes with it"),
    refuse(QLS_CALLS(acct, 163, 89),
           "switches process accounting of the whole system, or into a new file"),
    refuse(QLS_CALLS(settimeofday, 164, 170), "sets the system clock"),
    refuse(QLS_CALLS(swapon, 167, 224), "the system's swap"),
    refuse(QLS_CALLS(swapoff, 168, 225), "the system's swap"),
    refuse(QLS_CALLS(reboot, 169, 142), "restarts, halts or powers off, or starts a loaded kernel"),
    refuse(QLS_CALLS(sethostname, 170, 161), "the name every process of the machine sees"),
    refuse(QLS_CALLS(setdomainname, 171, 162), "the name every process of the machine sees"),
    refuse(QLS_CALL_NOT_ON_AARCH64(iopl, 172), "raw access to every I/O port"),
    refuse(QLS_CALL_NOT_ON_AARCH64(ioperm, 173), "raw access to I/O ports"),
    refuse(QLS_CALLS(init_module, 175, 105), "code into the kernel"),
    refuse(QLS_CALLS(delete_module, 176, 106), "takes code out of the kernel"),
    refuse(QLS_CALLS(quotactl, 179, 60), "switches and sets disk quotas of a whole file system"),
    refuse(QLS_CALLS(clock_settime, 227, 112), "sets the system clock"),
    refuse(QLS_CALLS(mq_open, 240, 180),
           "Landlock does not see the message-queue file system: a queue could be made"),
    refuse(QLS_CALLS(mq_unlink, 241, 181),
           "Landlock does not see the message-queue file system: another "
           "process's queue could be removed"),
    refuse(QLS_CALLS(kexec_load, 246, 104), "replaces the running kernel"),
    refuse_when(QLS_CALLS(request_key, 249, 218), word_is_not(2, 0), "callout information given",
                "runs the system's request-key helper, outside every sandbox"),
    refuse_when(QLS_CALLS(keyctl, 250, 219), int_is(0, KEYCTL_SESSION_TO_PARENT),
                "KEYCTL_SESSION_TO_PARENT",
                "replaces the caller's session keyring (and, on kernels without the fix for "
                "CVE-2024-42318, drops the caller's Landlock domain)"),
    // Likewise: a process names itself by 0.
    refuse_when(QLS_CALLS(ioprio_set, 251, 30), int_is_not(0, IOPRIO_WHO_PROCESS),
                "which other than IOPRIO_WHO_PROCESS",
                "changes the I/O priority of every process of a group or of a user"),
    refuse_when(QLS_CALLS(ioprio_set, 251, 30), int_is_not(1, 0),
                "who other than 0, the caller's own pid too",
                "changes another process's I/O priority; a process names itself by 0, since the "
                "filter cannot tell its pid from another's"),
    refuse_when(QLS_CALLS(mknodat, 259, 33), int_masked_is(2, S_IFMT, S_IFCHR),
                "type S_IFCHR, a character device", DEVICE_NODE),
    refuse_when(QLS_CALLS(mknodat, 259, 33), int_masked_is(2, S_IFMT, S_IFBLK),
                "type S_IFBLK, a block device", DEVICE_NODE),
    refuse_when(QLS_CALLS(unshare, 272, 97), int_masked_is(0, CLONE_NEWUSER, CLONE_NEWUSER),
                "flag CLONE_NEWUSER", USER_NAMESPACE),
    refuse_when(QLS_CALLS(perf_event_open, 298, 241), int_is(1, 0xFFFF'FFFFU), "pid -1",
                "samples every process, their stacks included"),
    refuse_when(QLS_CALLS(perf_event_open, 298, 241), word_has_bit(4, PERF_FLAG_PID_CGROUP),
                "flag PERF_FLAG_PID_CGROUP", "samples every process of a cgroup"),
    refuse(QLS_CALLS(fanotify_init, 300, 262),
           "as root, watches and holds every other process's file access; unprivileged, it "
           "only watches"),
    refuse_when(QLS_CALLS(prlimit64, 302, 261), When{int_is_not(0, 0), word_is_not(2, 0)},
                "a new limit for a pid other than 0",
                "sets another process's limits, such as a core size that dumps its memory"),
    refuse(QLS_CALLS(clock_adjtime, 305, 266),
           "steps, slews or retunes a clock; its reading goes with it"),
    refuse(QLS_CALLS(finit_module, 313, 273), "code into the kernel"),
    refuse_when(QLS_CALLS(renameat2, 316, 276), int_masked_is(4, RENAME_WHITEOUT, RENAME_WHITEOUT),
                "flag RENAME_WHITEOUT",
                "leaves a character device node where the file was, which Landlock does not see"),
    refuse(QLS_CALLS(kexec_file_load, 320, 294), "replaces the running kernel"),
    refuse(QLS_CALLS(bpf, 321, 280),
           "a BPF program attached to the kernel runs outside every sandbox"),
    refuse(QLS_CALLS(io_uring_setup, 425, 425), "no ring can be set up"),
    refuse(QLS_CALLS(io_uring_enter, 426, 426),
           "a ring inherited from the caller does its work with the caller's rights"),
    refuse(QLS_CALLS(io_uring_register, 427, 427),
           "a ring inherited from the caller does its work with the caller's rights"),
    // A clone cannot be attached (Landlock refuses that), but it need not
    // be: its files are reached through its descriptor.
    refuse_when(QLS_CALLS(open_tree, 428, 428), int_masked_is(2, OPEN_TREE_CLONE, OPEN_TREE_CLONE),
                "flag OPEN_TREE_CLONE",
                "a copy of a mount tree without the mounts beneath it: what they cover is "
                "reached, and a read-only mount over part of a root is written past"),
    // Landlock refuses attaching a mount, not building one.
    refuse(QLS_CALLS(fsopen, 430, 430),
           "a file system context, whose source the kernel opens itself: a device the command "
           "cannot open for writing; of an unknown type, the kernel loads a module"),
    refuse(QLS_CALLS(fsconfig, 431, 431),
           "creates a superblock of a context's source: a block device is mounted read-write, "
           "its journal replayed"),
    refuse(QLS_CALLS(fsmount, 432, 432), "a mount of a context's new superblock"),
    refuse(QLS_CALLS(fspick, 433, 433),
           "reopens a mounted file system for new options, a remount that every process sees"),
    refuse(QLS_CALLS(clone3, 435, 435),
           "can start a child in another cgroup; the C library falls back to clone",
           Answer::Enosys),
    refuse(QLS_CALLS(process_madvise, 440, 440),
           "advises on, and reclaims, another process's memory"),
    refuse(QLS_CALLS(mount_setattr, 442, 442),
           "changes read-only, nosuid, nodev and noexec on mounts every process sees"),
    refuse(QLS_CALLS(quotactl_fd, 443, 443),
           "switches and sets disk quotas of a whole file system"),
    // Newer than the installed headers: the number is the kernel's, one for
    // every architecture since the numbering was unified.
    refuse("open_tree_attr", {467, 467}, "sets mount attributes, as mount_setattr does"),
};

// Checks the rules that a table must keep, first those of each row alone and then those between a
// row and the one before it. Looking at neighbours is enough: once the order is known to hold,
// rows with equal numbers are adjacent, and agreement between each pair carries through the whole
// run. It is evaluated inside static_assert, so it can only say that a rule is broken, not which
// row broke it. An empty table passes.
constexpr bool rows_are_consistent(std::span<const Refusal> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Refusal& row = rows[i];
    for (const ArgCondition& condition : row.when.conditions()) {
      // A Linux system call has at most six arguments, numbered 0 to 5, and a seccomp filter is
      // shown just those six slots. The index is unsigned, so no lower bound is needed.
      if (condition.arg_index > 5) return false;
    }
    // Words for every condition, and none without.
    if (row.condition.empty() != (row.when.count == 0) || row.reason.empty()) return false;
    // Allowed values are exceptions to a condition, so a list of them on a row that refuses
    // unconditionally would contradict the row.
    if (!row.when.allowed.empty() && row.when.count == 0) return false;
    // The first row has no neighbour to be compared with, and i - 1 would wrap round to a huge
    // index. The step comes after the checks above so that the first row is still held to them.
    if (i == 0) continue;
    const Refusal& before = rows[i - 1];
    // Equal numbers have to pass here, since one call may have several rows, as setpriority has
    // two under 141. Only a fall in the numbers is an error.
    if (before.number > row.number) return false;  // ordered by number
    if (before.number == row.number) {
      // One name and one answer per number; a refusal whatever the
      // arguments is the number's only row.
      if (before.name != row.name || before.answer != row.answer) return false;
      // Catches an unconditional row on either side of the pair. It also catches a call entered
      // twice through refuse, for then both counts are 0. Two conditional rows, such as the pair
      // for perf_event_open, go through.
      if (before.when.count == 0 || row.when.count == 0) return false;
    }
  }
  return true;
}
// Fails the build of every translation unit that includes this header, so neither the compact rows
// nor the documents can be made from a table that breaks the rules.
static_assert(rows_are_consistent(ROWS));

// The size of a std::array has to be known before it is filled, so the rows are counted in a pass
// of their own. The test must stay the same as the one that skips rows in aarch64_rows. If this
// count were larger, blank rows would remain at the end and fail the consistency check for want of
// a reason; if it were smaller, the write past the end would not be a constant expression and
// would not compile. The cast is there because count_if returns a signed type.
inline constexpr std::size_t AARCH64_ROW_COUNT = static_cast<std::size_t>(std::count_if(
    std::begin(ROWS), std::end(ROWS), [](const Refusal& row) { return row.aarch64 != NO_CALL; }));

// The rows under their aarch64 numbers, in the table's order where the
// numbers tie (an insertion sort: std::stable_sort is no constexpr).
constexpr std::array<Refusal, AARCH64_ROW_COUNT> aarch64_rows() {
  // Starts with blank rows because a constexpr function needs its array initialised before slots
  // are read and moved. All of them are overwritten by the end, as the count above equals the
  // number of rows the loop keeps.
  std::array<Refusal, AARCH64_ROW_COUNT> rows{};
  std::size_t count = 0;
  // Walks ROWS from front to back, which the handling of ties depends on: of two rows with the
  // same number, the earlier one is already in place when the later one arrives.
  for (const Refusal& row : ROWS) {
    // Leaves out the calls that aarch64 does not have, here iopl and ioperm. This has to come
    // before count is raised, or the skipped row would leave a gap.
    if (row.aarch64 == NO_CALL) continue;
    // Takes the first free slot, just past the rows sorted so far, and counts it as used in the
    // same step.
    std::size_t at = count++;
    // Moves each larger row up by one until the right slot is free. When fcntl arrives with 25,
    // the ioctl rows with 29 and the socket row with 198 all move up, and at ends at 0. The
    // comparison is strict so that the loop stops at an equal number and the new row goes after
    // it; with >= the rows of one call would come out reversed. Testing at > 0 first keeps at - 1
    // from wrapping round.
    for (; at > 0 && rows[at - 1].number > row.aarch64; --at) rows[at] = rows[at - 1];
    rows[at] = row;
    // The copied row still carries its x86-64 number. It has to be replaced before the next row is
    // placed, because the loop above compares the number field of the rows already sorted with the
    // aarch64 number of the new one. From here on the x86-64 number is no longer in the copy.
    rows[at].number = row.aarch64;
  }
  return rows;
}
// Built once by the compiler and kept as a constant, so aarch64_refusals can hand out a span over
// it that stays valid for the whole run, with no sorting at startup.
inline constexpr std::array<Refusal, AARCH64_ROW_COUNT> AARCH64_ROWS = aarch64_rows();
// The check on ROWS does not cover this table, because the new numbers make new neighbours:
// settimeofday, 170 here, now stands before adjtimex, 171, which is the other way round on x86-64.
// It proves that the sort worked, and it also catches an aarch64 number typed for two different
// calls, since their rows would meet with different names.
static_assert(rows_are_consistent(AARCH64_ROWS));

}  // namespace qls::refusal_rows
