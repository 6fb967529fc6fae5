// SPDX-License-Identifier: Apache-2.0
// The ioctl families of the kernel's headers, request by request: refused
// (by the refusal rows), allowed, or left open, each group with its reason.
// A request of an installed header is written out and checked against the
// header's definition; XFS's and ext4's headers are not installed, and
// their requests are encoded from the kernel's definitions.
#include <linux/blktrace_api.h>
#include <linux/btrfs.h>
#include <linux/f2fs.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/fscrypt.h>
#include <linux/fsverity.h>
#include <linux/kd.h>
#include <linux/sockios.h>
#include <linux/vt.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include "syscall_filter/refusal_table.h"

namespace qls {
namespace {

// The name of a request and its number, checked against the header's.
#define QLS_REQUEST(name, number) #name, ::qls::checked_number(number, name)

// A freeze blocks writers on the whole mounted file system until a thaw, so one descriptor on it
// affects other processes too. FIFREEZE and FITHAW have the same numbers as XFS_IOC_FREEZE and
// XFS_IOC_THAW in the XFS group below, and the two groups must keep the same treatment: a filter
// that judges by number cannot tell them apart.
constexpr Named FS_WHOLE_FILE_SYSTEMS[] = {
    {QLS_REQUEST(FIFREEZE, 0xC0045877)},
    {QLS_REQUEST(FITHAW, 0xC0045878)},
    {QLS_REQUEST(FITRIM, 0xC0185879)},
    {QLS_REQUEST(FS_IOC_SETFSLABEL, 0x41009432)},
};

// The argument's size is part of an encoded request number, so one operation can have two:
// FS_IOC_GETFLAGS is 0x80086601 with size 8, FS_IOC32_GETFLAGS is 0x80046601 with size 4. A list
// that names one form does not cover the other. FIBMAP and FIGETBSZ are bare numbers without size
// or direction.
constexpr Named FS_READS[] = {
    {QLS_REQUEST(FIBMAP, 0x1)},
    {QLS_REQUEST(FIGETBSZ, 0x2)},
    {QLS_REQUEST(FS_IOC_GETFLAGS, 0x80086601)},
    {QLS_REQUEST(FS_IOC_GETVERSION, 0x80087601)},
    {QLS_REQUEST(FS_IOC_FIEMAP, 0xC020660B)},
    {QLS_REQUEST(FS_IOC32_GETFLAGS, 0x80046601)},
    {QLS_REQUEST(FS_IOC32_GETVERSION, 0x80047601)},
    {QLS_REQUEST(FS_IOC_FSGETXATTR, 0x801C581F)},
    {QLS_REQUEST(FS_IOC_GETFSLABEL, 0x81009431)},
};

// These three numbers appear again in BTRFS_OPEN_FILES under btrfs names, for example FICLONE and
// BTRFS_IOC_CLONE, both 0x40049409. Changing the treatment of one group means changing the other.
constexpr Named FS_REFLINK_DEDUPE[] = {
    {QLS_REQUEST(FICLONE, 0x40049409)},
    {QLS_REQUEST(FICLONERANGE, 0x4020940D)},
    {QLS_REQUEST(FIDEDUPERANGE, 0xC0189436)},
};

// The writing side of requests in FS_READS: FS_IOC_SETVERSION (0x40087602) goes with
// FS_IOC_GETVERSION (0x80087601). The flags and version setters are listed in both argument sizes,
// 8 and 4 bytes, because each size is a number of its own.
constexpr Named FS_INODE_FLAGS_ATTRIBUTES[] = {
    {QLS_REQUEST(FS_IOC_SETFLAGS, 0x40086602)},   {QLS_REQUEST(FS_IOC_SETVERSION, 0x40087602)},
    {QLS_REQUEST(FS_IOC32_SETFLAGS, 0x40046602)}, {QLS_REQUEST(FS_IOC32_SETVERSION, 0x40047602)},
    {QLS_REQUEST(FS_IOC_FSSETXATTR, 0x401C5820)},
};

// Reads such as BLKROGET and BLKGETSIZE stand beside changes such as BLKROSET and BLKDISCARD,
// because the group is judged by the kind of file it works on and not request by request. Moving
// the group to Refused would therefore take the size and geometry queries away as well.
constexpr Named FS_BLOCK_DEVICES[] = {
    {QLS_REQUEST(BLKROSET, 0x125D)},          {QLS_REQUEST(BLKROGET, 0x125E)},
    {QLS_REQUEST(BLKRRPART, 0x125F)},         {QLS_REQUEST(BLKGETSIZE, 0x1260)},
    {QLS_REQUEST(BLKFLSBUF, 0x1261)},         {QLS_REQUEST(BLKRASET, 0x1262)},
    {QLS_REQUEST(BLKRAGET, 0x1263)},          {QLS_REQUEST(BLKFRASET, 0x1264)},
    {QLS_REQUEST(BLKFRAGET, 0x1265)},         {QLS_REQUEST(BLKSECTSET, 0x1266)},
    {QLS_REQUEST(BLKSECTGET, 0x1267)},        {QLS_REQUEST(BLKSSZGET, 0x1268)},
    {QLS_REQUEST(BLKBSZGET, 0x80081270)},     {QLS_REQUEST(BLKBSZSET, 0x40081271)},
    {QLS_REQUEST(BLKGETSIZE64, 0x80081272)},  {QLS_REQUEST(BLKTRACESETUP, 0xC0481273)},
    {QLS_REQUEST(BLKTRACESTART, 0x1274)},     {QLS_REQUEST(BLKTRACESTOP, 0x1275)},
    {QLS_REQUEST(BLKTRACETEARDOWN, 0x1276)},  {QLS_REQUEST(BLKDISCARD, 0x1277)},
    {QLS_REQUEST(BLKIOMIN, 0x1278)},          {QLS_REQUEST(BLKIOOPT, 0x1279)},
    {QLS_REQUEST(BLKALIGNOFF, 0x127A)},       {QLS_REQUEST(BLKPBSZGET, 0x127B)},
    {QLS_REQUEST(BLKDISCARDZEROES, 0x127C)},  {QLS_REQUEST(BLKSECDISCARD, 0x127D)},
    {QLS_REQUEST(BLKROTATIONAL, 0x127E)},     {QLS_REQUEST(BLKZEROOUT, 0x127F)},
    {QLS_REQUEST(BLKGETDISKSEQ, 0x80081280)},
};

// Enabling verity makes the file's contents permanently read-only, and the kernel takes the
// request on a descriptor opened for reading. Whether the command could open the file for writing
// through that descriptor therefore says nothing about this request.
constexpr Named FSVERITY_SEALING[] = {
    {QLS_REQUEST(FS_IOC_ENABLE_VERITY, 0x40806685)},
};

// FS_IOC_MEASURE_VERITY carries both direction bits although it changes nothing: the caller passes
// in the room it has for the digest. Its encoded size of 4 covers the fixed header, not the digest
// bytes that follow it.
constexpr Named FSVERITY_READS[] = {
    {QLS_REQUEST(FS_IOC_MEASURE_VERITY, 0xC0046686)},
    {QLS_REQUEST(FS_IOC_READ_VERITY_METADATA, 0xC0286687)},
};

// FS_IOC_GET_ENCRYPTION_PWSALT is here despite its name: when the file system has no salt yet, the
// kernel generates one and stores it, so the request can write to the file system. The others add
// or remove keys that all users of the file system share.
constexpr Named FSCRYPT_FILE_SYSTEM_KEYRING[] = {
    {QLS_REQUEST(FS_IOC_ADD_ENCRYPTION_KEY, 0xC0506617)},
    {QLS_REQUEST(FS_IOC_REMOVE_ENCRYPTION_KEY, 0xC0406618)},
    {QLS_REQUEST(FS_IOC_REMOVE_ENCRYPTION_KEY_ALL_USERS, 0xC0406619)},
    {QLS_REQUEST(FS_IOC_GET_ENCRYPTION_PWSALT, 0x40106614)},
};

// The direction bits do not show what a request does. FS_IOC_GET_ENCRYPTION_POLICY is 0x400C6615,
// encoded as a write, although it reads; its counterpart that sets the policy is 0x800C6613,
// encoded as a read. Sort new requests by their effect, not by the top digit.
constexpr Named FSCRYPT_READS[] = {
    {QLS_REQUEST(FS_IOC_GET_ENCRYPTION_POLICY, 0x400C6615)},
    {QLS_REQUEST(FS_IOC_GET_ENCRYPTION_POLICY_EX, 0xC0096616)},
    {QLS_REQUEST(FS_IOC_GET_ENCRYPTION_KEY_STATUS, 0xC080661A)},
    {QLS_REQUEST(FS_IOC_GET_ENCRYPTION_NONCE, 0x8010661B)},
};

// Encoded as a read (0x800C6613) but it sets a policy, the reverse of FS_IOC_GET_ENCRYPTION_POLICY
// above. A rule that let through every request with the read direction would include it.
constexpr Named FSCRYPT_POLICIES[] = {
    {QLS_REQUEST(FS_IOC_SET_ENCRYPTION_POLICY, 0x800C6613)},
};

// The whole number matters, not just its low 16 bits: BTRFS_IOC_SUBVOL_CREATE_V2 (0x50009418)
// shares 0x9418 with the allowed BTRFS_IOC_START_SYNC (0x80089418), and BTRFS_IOC_SET_FEATURES
// (0x40309439) shares 0x9439 with two allowed reads. The last row is a plain literal without the
// header check; its number is also the shutdown request of f2fs, XFS and ext4.
constexpr Named BTRFS_SUBVOLUMES_DEVICES_BALANCE[] = {
    {QLS_REQUEST(BTRFS_IOC_SNAP_CREATE, 0x50009401)},
    {QLS_REQUEST(BTRFS_IOC_RESIZE, 0x50009403)},
    {QLS_REQUEST(BTRFS_IOC_SCAN_DEV, 0x50009404)},
    {QLS_REQUEST(BTRFS_IOC_FORGET_DEV, 0x50009405)},
    {QLS_REQUEST(BTRFS_IOC_ADD_DEV, 0x5000940A)},
    {QLS_REQUEST(BTRFS_IOC_RM_DEV, 0x5000940B)},
    {QLS_REQUEST(BTRFS_IOC_BALANCE, 0x5000940C)},
    {QLS_REQUEST(BTRFS_IOC_SUBVOL_CREATE, 0x5000940E)},
    {QLS_REQUEST(BTRFS_IOC_SNAP_DESTROY, 0x5000940F)},
    {QLS_REQUEST(BTRFS_IOC_DEFAULT_SUBVOL, 0x40089413)},
    {QLS_REQUEST(BTRFS_IOC_SNAP_CREATE_V2, 0x50009417)},
    {QLS_REQUEST(BTRFS_IOC_SUBVOL_CREATE_V2, 0x50009418)},
    {QLS_REQUEST(BTRFS_IOC_SUBVOL_SETFLAGS, 0x4008941A)},
    {QLS_REQUEST(BTRFS_IOC_SCRUB, 0xC400941B)},
    {QLS_REQUEST(BTRFS_IOC_SCRUB_CANCEL, 0x941C)},
    {QLS_REQUEST(BTRFS_IOC_BALANCE_V2, 0xC4009420)},
    {QLS_REQUEST(BTRFS_IOC_BALANCE_CTL, 0x40049421)},
    {QLS_REQUEST(BTRFS_IOC_SET_RECEIVED_SUBVOL, 0xC0C89425)},
    {QLS_REQUEST(BTRFS_IOC_QUOTA_CTL, 0xC0109428)},
    {QLS_REQUEST(BTRFS_IOC_QGROUP_ASSIGN, 0x40189429)},
    {QLS_REQUEST(BTRFS_IOC_QGROUP_CREATE, 0x4010942A)},
    {QLS_REQUEST(BTRFS_IOC_QGROUP_LIMIT, 0x8030942B)},
    {QLS_REQUEST(BTRFS_IOC_QUOTA_RESCAN, 0x4040942C)},
    {QLS_REQUEST(BTRFS_IOC_DEV_REPLACE, 0xCA289435)},
    {QLS_REQUEST(BTRFS_IOC_SET_FEATURES, 0x40309439)},
    {QLS_REQUEST(BTRFS_IOC_RM_DEV_V2, 0x5000943A)},
    {QLS_REQUEST(BTRFS_IOC_SNAP_DESTROY_V2, 0x5000943F)},
    // Newer than the installed header.
    {"BTRFS_IOC_SHUTDOWN", 0x8004587D},
};

// The two tree searches differ in size alone: 0xD0009411 takes 4096 bytes and 0xC0709411 takes
// 112, so both have to be listed. BTRFS_IOC_SEND is encoded as a write because its argument goes
// into the kernel; what it does is read a subvolume and put the stream into a descriptor the
// caller names.
constexpr Named BTRFS_READS_WAITS_WRITE[] = {
    {QLS_REQUEST(BTRFS_IOC_TREE_SEARCH, 0xD0009411)},
    {QLS_REQUEST(BTRFS_IOC_TREE_SEARCH_V2, 0xC0709411)},
    {QLS_REQUEST(BTRFS_IOC_INO_LOOKUP, 0xD0009412)},
    {QLS_REQUEST(BTRFS_IOC_SPACE_INFO, 0xC0109414)},
    {QLS_REQUEST(BTRFS_IOC_SUBVOL_GETFLAGS, 0x80089419)},
    {QLS_REQUEST(BTRFS_IOC_SCRUB_PROGRESS, 0xC400941D)},
    {QLS_REQUEST(BTRFS_IOC_DEV_INFO, 0xD000941E)},
    {QLS_REQUEST(BTRFS_IOC_FS_INFO, 0x8400941F)},
    {QLS_REQUEST(BTRFS_IOC_BALANCE_PROGRESS, 0x84009422)},
    {QLS_REQUEST(BTRFS_IOC_INO_PATHS, 0xC0389423)},
    {QLS_REQUEST(BTRFS_IOC_LOGICAL_INO, 0xC0389424)},
    {QLS_REQUEST(BTRFS_IOC_SEND, 0x40489426)},
    {QLS_REQUEST(BTRFS_IOC_DEVICES_READY, 0x90009427)},
    {QLS_REQUEST(BTRFS_IOC_QUOTA_RESCAN_STATUS, 0x8040942D)},
    {QLS_REQUEST(BTRFS_IOC_QUOTA_RESCAN_WAIT, 0x942E)},
    {QLS_REQUEST(BTRFS_IOC_GET_FEATURES, 0x80189439)},
    {QLS_REQUEST(BTRFS_IOC_GET_SUPPORTED_FEATURES, 0x80489439)},
    {QLS_REQUEST(BTRFS_IOC_LOGICAL_INO_V2, 0xC038943B)},
    {QLS_REQUEST(BTRFS_IOC_GET_SUBVOL_INFO, 0x81F8943C)},
    {QLS_REQUEST(BTRFS_IOC_GET_SUBVOL_ROOTREF, 0xD000943D)},
    {QLS_REQUEST(BTRFS_IOC_INO_LOOKUP_USER, 0xD000943E)},
    {QLS_REQUEST(BTRFS_IOC_ENCODED_READ, 0x80809440)},
    {QLS_REQUEST(BTRFS_IOC_START_SYNC, 0x80089418)},
    {QLS_REQUEST(BTRFS_IOC_WAIT_SYNC, 0x40089416)},
    {QLS_REQUEST(BTRFS_IOC_SYNC, 0x9408)},
};

// The first three numbers are those of FS_REFLINK_DEDUPE, so the two groups must be treated alike.
// BTRFS_IOC_ENCODED_WRITE (0x40809440) differs from BTRFS_IOC_ENCODED_READ (0x80809440) in the
// direction bits alone, so a comparison that masks those bits out would merge the two.
constexpr Named BTRFS_OPEN_FILES[] = {
    {QLS_REQUEST(BTRFS_IOC_CLONE, 0x40049409)},
    {QLS_REQUEST(BTRFS_IOC_CLONE_RANGE, 0x4020940D)},
    {QLS_REQUEST(BTRFS_IOC_FILE_EXTENT_SAME, 0xC0189436)},
    {QLS_REQUEST(BTRFS_IOC_DEFRAG, 0x50009402)},
    {QLS_REQUEST(BTRFS_IOC_DEFRAG_RANGE, 0x40309410)},
    {QLS_REQUEST(BTRFS_IOC_ENCODED_WRITE, 0x40809440)},
    {QLS_REQUEST(BTRFS_IOC_TRANS_START, 0x9406)},
    {QLS_REQUEST(BTRFS_IOC_TRANS_END, 0x9407)},
};

// One number both reads the counters and, with a flag in its argument structure, resets them. A
// seccomp filter sees the pointer and not the structure behind it, so it could only refuse both
// uses or neither.
constexpr Named BTRFS_DEVICE_STATISTICS[] = {
    {QLS_REQUEST(BTRFS_IOC_GET_DEV_STATS, 0xC4089434)},
};

// F2FS_IOC_SHUTDOWN has the type byte 0x58, not the 0xF5 of the other f2fs requests here, so a
// test for type 0xF5 would miss it. Its number is shared with btrfs, XFS and ext4, whose groups
// refuse it as well.
constexpr Named F2FS_WHOLE_FILE_SYSTEMS[] = {
    {QLS_REQUEST(F2FS_IOC_GARBAGE_COLLECT, 0x4004F506)},
    {QLS_REQUEST(F2FS_IOC_WRITE_CHECKPOINT, 0xF507)},
    {QLS_REQUEST(F2FS_IOC_FLUSH_DEVICE, 0x4008F50A)},
    {QLS_REQUEST(F2FS_IOC_GARBAGE_COLLECT_RANGE, 0x4018F50B)},
    {QLS_REQUEST(F2FS_IOC_RESIZE_FS, 0x4008F510)},
    {QLS_REQUEST(F2FS_IOC_SHUTDOWN, 0x8004587D)},
};

// F2FS_IOC_RELEASE_COMPRESS_BLOCKS and F2FS_IOC_RESERVE_COMPRESS_BLOCKS are encoded as reads
// (0x8008F512, 0x8008F513) because they hand back a block count, yet they change the file's
// allocation. That is why they are in this group and not in F2FS_READS.
constexpr Named F2FS_OPEN_FILE[] = {
    {QLS_REQUEST(F2FS_IOC_START_ATOMIC_WRITE, 0xF501)},
    {QLS_REQUEST(F2FS_IOC_COMMIT_ATOMIC_WRITE, 0xF502)},
    {QLS_REQUEST(F2FS_IOC_START_VOLATILE_WRITE, 0xF503)},
    {QLS_REQUEST(F2FS_IOC_RELEASE_VOLATILE_WRITE, 0xF504)},
    {QLS_REQUEST(F2FS_IOC_ABORT_ATOMIC_WRITE, 0xF505)},
    {QLS_REQUEST(F2FS_IOC_DEFRAGMENT, 0xC010F508)},
    {QLS_REQUEST(F2FS_IOC_MOVE_RANGE, 0xC020F509)},
    {QLS_REQUEST(F2FS_IOC_SET_PIN_FILE, 0x4004F50D)},
    {QLS_REQUEST(F2FS_IOC_PRECACHE_EXTENTS, 0xF50F)},
    {QLS_REQUEST(F2FS_IOC_SEC_TRIM_FILE, 0x4018F514)},
    {QLS_REQUEST(F2FS_IOC_SET_COMPRESS_OPTION, 0x4002F516)},
    {QLS_REQUEST(F2FS_IOC_DECOMPRESS_FILE, 0xF517)},
    {QLS_REQUEST(F2FS_IOC_COMPRESS_FILE, 0xF518)},
    {QLS_REQUEST(F2FS_IOC_RELEASE_COMPRESS_BLOCKS, 0x8008F512)},
    {QLS_REQUEST(F2FS_IOC_RESERVE_COMPRESS_BLOCKS, 0x8008F513)},
};

// These four all have the read direction, but that is not what places them here: 0x8008F511 reads
// a block count, while the next number, 0x8008F512, releases blocks.
constexpr Named F2FS_READS[] = {
    {QLS_REQUEST(F2FS_IOC_GET_FEATURES, 0x8004F50C)},
    {QLS_REQUEST(F2FS_IOC_GET_PIN_FILE, 0x8004F50E)},
    {QLS_REQUEST(F2FS_IOC_GET_COMPRESS_BLOCKS, 0x8008F511)},
    {QLS_REQUEST(F2FS_IOC_GET_COMPRESS_OPTION, 0x8002F515)},
};

// Some requests with a getter's name are refused because the operation is chosen inside the
// argument, which a seccomp filter cannot read: SIOCGIFBR carries bridge commands and SIOCGIFVLAN
// carries VLAN commands, changes included. SIOCETHTOOL likewise reads or sets under one number.
// SIOCPROTOPRIVATE and SIOCDEVPRIVATE stand for ranges of 16 numbers, 0x89E0 to 0x89EF and 0x89F0
// to 0x89FF, and only the first of each is listed.
constexpr Named SOCKIOS_NETWORK_DEVICE_ROUTE[] = {
    {QLS_REQUEST(SIOCADDRT, 0x890B)},          {QLS_REQUEST(SIOCDELRT, 0x890C)},
    {QLS_REQUEST(SIOCRTMSG, 0x890D)},          {QLS_REQUEST(SIOCSIFLINK, 0x8911)},
    {QLS_REQUEST(SIOCSIFFLAGS, 0x8914)},       {QLS_REQUEST(SIOCSIFADDR, 0x8916)},
    {QLS_REQUEST(SIOCSIFDSTADDR, 0x8918)},     {QLS_REQUEST(SIOCSIFBRDADDR, 0x891A)},
    {QLS_REQUEST(SIOCSIFNETMASK, 0x891C)},     {QLS_REQUEST(SIOCSIFMETRIC, 0x891E)},
    {QLS_REQUEST(SIOCSIFMEM, 0x8920)},         {QLS_REQUEST(SIOCSIFMTU, 0x8922)},
    {QLS_REQUEST(SIOCSIFNAME, 0x8923)},        {QLS_REQUEST(SIOCSIFHWADDR, 0x8924)},
    {QLS_REQUEST(SIOCSIFENCAP, 0x8926)},       {QLS_REQUEST(SIOCSIFSLAVE, 0x8930)},
    {QLS_REQUEST(SIOCADDMULTI, 0x8931)},       {QLS_REQUEST(SIOCDELMULTI, 0x8932)},
    {QLS_REQUEST(SIOCSIFPFLAGS, 0x8934)},      {QLS_REQUEST(SIOCDIFADDR, 0x8936)},
    {QLS_REQUEST(SIOCSIFHWBROADCAST, 0x8937)}, {QLS_REQUEST(SIOCGIFBR, 0x8940)},
    {QLS_REQUEST(SIOCSIFBR, 0x8941)},          {QLS_REQUEST(SIOCSIFTXQLEN, 0x8943)},
    {QLS_REQUEST(SIOCETHTOOL, 0x8946)},        {QLS_REQUEST(SIOCSMIIREG, 0x8949)},
    {QLS_REQUEST(SIOCWANDEV, 0x894A)},         {QLS_REQUEST(SIOCDARP, 0x8953)},
    {QLS_REQUEST(SIOCSARP, 0x8955)},           {QLS_REQUEST(SIOCDRARP, 0x8960)},
    {QLS_REQUEST(SIOCSRARP, 0x8962)},          {QLS_REQUEST(SIOCSIFMAP, 0x8971)},
    {QLS_REQUEST(SIOCADDDLCI, 0x8980)},        {QLS_REQUEST(SIOCDELDLCI, 0x8981)},
    {QLS_REQUEST(SIOCGIFVLAN, 0x8982)},        {QLS_REQUEST(SIOCSIFVLAN, 0x8983)},
    {QLS_REQUEST(SIOCBONDENSLAVE, 0x8990)},    {QLS_REQUEST(SIOCBONDRELEASE, 0x8991)},
    {QLS_REQUEST(SIOCBONDSETHWADDR, 0x8992)},  {QLS_REQUEST(SIOCBONDCHANGEACTIVE, 0x8995)},
    {QLS_REQUEST(SIOCBRADDBR, 0x89A0)},        {QLS_REQUEST(SIOCBRDELBR, 0x89A1)},
    {QLS_REQUEST(SIOCBRADDIF, 0x89A2)},        {QLS_REQUEST(SIOCBRDELIF, 0x89A3)},
    {QLS_REQUEST(SIOCSHWTSTAMP, 0x89B0)},      {QLS_REQUEST(SIOCPROTOPRIVATE, 0x89E0)},
    {QLS_REQUEST(SIOCDEVPRIVATE, 0x89F0)},
};

// Getters and setters are interleaved without a pattern to test for: SIOCGIFNAME is 0x8910 and
// SIOCSIFLINK 0x8911, but SIOCSIFFLAGS is 0x8914 and SIOCGIFADDR 0x8915. The two bond queries,
// 0x8993 and 0x8994, lie between the refused 0x8992 and 0x8995, so a range over the bond requests
// would take them in.
constexpr Named SOCKIOS_GETTERS[] = {
    {QLS_REQUEST(SIOCGIFNAME, 0x8910)},
    {QLS_REQUEST(SIOCGIFCONF, 0x8912)},
    {QLS_REQUEST(SIOCGIFFLAGS, 0x8913)},
    {QLS_REQUEST(SIOCGIFADDR, 0x8915)},
    {QLS_REQUEST(SIOCGIFDSTADDR, 0x8917)},
    {QLS_REQUEST(SIOCGIFBRDADDR, 0x8919)},
    {QLS_REQUEST(SIOCGIFNETMASK, 0x891B)},
    {QLS_REQUEST(SIOCGIFMETRIC, 0x891D)},
    {QLS_REQUEST(SIOCGIFMEM, 0x891F)},
    {QLS_REQUEST(SIOCGIFMTU, 0x8921)},
    {QLS_REQUEST(SIOCGIFENCAP, 0x8925)},
    {QLS_REQUEST(SIOCGIFHWADDR, 0x8927)},
    {QLS_REQUEST(SIOCGIFSLAVE, 0x8929)},
    {QLS_REQUEST(SIOCGIFINDEX, 0x8933)},
    {QLS_REQUEST(SIOCGIFPFLAGS, 0x8935)},
    {QLS_REQUEST(SIOCGIFCOUNT, 0x8938)},
    {QLS_REQUEST(SIOCGIFTXQLEN, 0x8942)},
    {QLS_REQUEST(SIOCGMIIPHY, 0x8947)},
    {QLS_REQUEST(SIOCGMIIREG, 0x8948)},
    {QLS_REQUEST(SIOCGARP, 0x8954)},
    {QLS_REQUEST(SIOCGRARP, 0x8961)},
    {QLS_REQUEST(SIOCGIFMAP, 0x8970)},
    {QLS_REQUEST(SIOCBONDSLAVEINFOQUERY, 0x8993)},
    {QLS_REQUEST(SIOCBONDINFOQUERY, 0x8994)},
    {QLS_REQUEST(SIOCGHWTSTAMP, 0x89B1)},
};

// The time-stamp requests exist in two forms with the same low 16 bits: SIOCGSTAMP_OLD is the bare
// 0x8906, SIOCGSTAMP_NEW is 0x80108906 with a 16-byte result. The C library may use either one, so
// they belong together under one treatment.
constexpr Named SOCKIOS_SOCKET_STATE[] = {
    {QLS_REQUEST(FIOSETOWN, 0x8901)},
    {QLS_REQUEST(SIOCSPGRP, 0x8902)},
    {QLS_REQUEST(FIOGETOWN, 0x8903)},
    {QLS_REQUEST(SIOCGPGRP, 0x8904)},
    {QLS_REQUEST(SIOCATMARK, 0x8905)},
    {QLS_REQUEST(SIOCGSTAMP_OLD, 0x8906)},
    {QLS_REQUEST(SIOCGSTAMPNS_OLD, 0x8907)},
    {QLS_REQUEST(SIOCGSTAMP_NEW, 0x80108906)},
    {QLS_REQUEST(SIOCGSTAMPNS_NEW, 0x80108907)},
    {QLS_REQUEST(SIOCOUTQNSD, 0x894B)},
    {QLS_REQUEST(SIOCGSKNS, 0x894C)},
};

// KDFONTOP can read a font as well as set one, and KDKBDREP reports the repeat rate as well as
// setting it. The choice is in the argument structure, out of a seccomp filter's reach, so both
// count as setters.
constexpr Named KD_SETTERS_GROUP[] = {
    {QLS_REQUEST(KIOCSOUND, 0x4B2F)},     {QLS_REQUEST(KDMKTONE, 0x4B30)},
    {QLS_REQUEST(KDSETLED, 0x4B32)},      {QLS_REQUEST(KDADDIO, 0x4B34)},
    {QLS_REQUEST(KDDELIO, 0x4B35)},       {QLS_REQUEST(KDENABIO, 0x4B36)},
    {QLS_REQUEST(KDDISABIO, 0x4B37)},     {QLS_REQUEST(KDSETMODE, 0x4B3A)},
    {QLS_REQUEST(KDMAPDISP, 0x4B3C)},     {QLS_REQUEST(KDUNMAPDISP, 0x4B3D)},
    {QLS_REQUEST(PIO_SCRNMAP, 0x4B41)},   {QLS_REQUEST(KDSKBMODE, 0x4B45)},
    {QLS_REQUEST(KDSKBENT, 0x4B47)},      {QLS_REQUEST(KDSKBSENT, 0x4B49)},
    {QLS_REQUEST(KDSKBDIACR, 0x4B4B)},    {QLS_REQUEST(KDSETKEYCODE, 0x4B4D)},
    {QLS_REQUEST(KDSIGACCEPT, 0x4B4E)},   {QLS_REQUEST(KDKBDREP, 0x4B52)},
    {QLS_REQUEST(PIO_FONT, 0x4B61)},      {QLS_REQUEST(KDSKBMETA, 0x4B63)},
    {QLS_REQUEST(KDSKBLED, 0x4B65)},      {QLS_REQUEST(PIO_UNIMAP, 0x4B67)},
    {QLS_REQUEST(PIO_UNIMAPCLR, 0x4B68)}, {QLS_REQUEST(PIO_UNISCRNMAP, 0x4B6A)},
    {QLS_REQUEST(PIO_FONTX, 0x4B6C)},     {QLS_REQUEST(PIO_FONTRESET, 0x4B6D)},
    {QLS_REQUEST(PIO_CMAP, 0x4B71)},      {QLS_REQUEST(KDFONTOP, 0x4B72)},
    {QLS_REQUEST(KDSKBDIACRUC, 0x4BFB)},
};

// Parity does not separate these from the setters: GIO_UNIMAP is the even 0x4B66 with its setter
// at 0x4B67, while GIO_UNISCRNMAP is the odd 0x4B69 with its setter at 0x4B6A. A new console
// request has to be placed by its effect.
constexpr Named KD_GETTERS[] = {
    {QLS_REQUEST(KDGETLED, 0x4B31)},     {QLS_REQUEST(KDGKBTYPE, 0x4B33)},
    {QLS_REQUEST(KDGETMODE, 0x4B3B)},    {QLS_REQUEST(GIO_SCRNMAP, 0x4B40)},
    {QLS_REQUEST(KDGKBMODE, 0x4B44)},    {QLS_REQUEST(KDGKBENT, 0x4B46)},
    {QLS_REQUEST(KDGKBSENT, 0x4B48)},    {QLS_REQUEST(KDGKBDIACR, 0x4B4A)},
    {QLS_REQUEST(KDGETKEYCODE, 0x4B4C)}, {QLS_REQUEST(GIO_FONT, 0x4B60)},
    {QLS_REQUEST(KDGKBMETA, 0x4B62)},    {QLS_REQUEST(KDGKBLED, 0x4B64)},
    {QLS_REQUEST(GIO_UNIMAP, 0x4B66)},   {QLS_REQUEST(GIO_UNISCRNMAP, 0x4B69)},
    {QLS_REQUEST(GIO_FONTX, 0x4B6B)},    {QLS_REQUEST(GIO_CMAP, 0x4B70)},
    {QLS_REQUEST(KDGKBDIACRUC, 0x4BFA)},
};

// Together with VT_OWN_CONSOLE this group covers 0x5600 to 0x560F without a gap or an overlap,
// eight numbers in each. A request moved between the two must be removed from the one it leaves.
// VT_RESIZE and VT_RESIZEX are here because they change the size of more than the console they are
// made on.
constexpr Named VT_BEYOND_COMMAND_CONSOLE[] = {
    {QLS_REQUEST(VT_SETMODE, 0x5602)},      {QLS_REQUEST(VT_ACTIVATE, 0x5606)},
    {QLS_REQUEST(VT_DISALLOCATE, 0x5608)},  {QLS_REQUEST(VT_RESIZE, 0x5609)},
    {QLS_REQUEST(VT_RESIZEX, 0x560A)},      {QLS_REQUEST(VT_LOCKSWITCH, 0x560B)},
    {QLS_REQUEST(VT_UNLOCKSWITCH, 0x560C)}, {QLS_REQUEST(VT_SETACTIVATE, 0x560F)},
};

// VT_RELDISP is how a process that controls its console's switching agrees to a switch or refuses
// it, so it answers a request and does not start one. Starting one is VT_ACTIVATE, in the group
// above.
constexpr Named VT_OWN_CONSOLE[] = {
    {QLS_REQUEST(VT_OPENQRY, 0x5600)},       {QLS_REQUEST(VT_GETMODE, 0x5601)},
    {QLS_REQUEST(VT_GETSTATE, 0x5603)},      {QLS_REQUEST(VT_SENDSIG, 0x5604)},
    {QLS_REQUEST(VT_RELDISP, 0x5605)},       {QLS_REQUEST(VT_WAITACTIVE, 0x5607)},
    {QLS_REQUEST(VT_GETHIFONTMASK, 0x560D)}, {QLS_REQUEST(VT_WAITEVENT, 0x560E)},
};

// TIOCSTI puts bytes into a terminal's input queue as if they had been typed, so a shell that
// later reads the same terminal would run them. TIOCLINUX selects its operation by a code behind
// the pointer, pasting the selection among them, so it is taken as a whole. The rows are plain
// literals: no header check catches a mistyped number here.
constexpr Named TERMINAL_INPUT_SYSTEM_CONSOLE[] = {
    {"TIOCSTI", 0x5412},
    {"TIOCLINUX", 0x541C},
    {"TIOCCONS", 0x541D},
};

// Both act on a session and not just on the open file: TIOCSCTTY makes the terminal the caller's
// controlling terminal, and root can use it to take one from another session. These numbers are
// plain literals too, without the header check.
constexpr Named TERMINAL_HANG_UP_CONTROLLING[] = {
    {"TIOCSCTTY", 0x540E},
    {"TIOCVHANGUP", 0x5437},
};

// These are samples; the rule is the low bit. SIOCSIWESSID, 0x8B1A, is even and sets, while
// SIOCGIWESSID, 0x8B1B, is odd and gets. A setter that is not listed, up to 0x8BFE, belongs to
// this group all the same.
constexpr Named WIRELESS_SETTERS_GROUP[] = {
    {"SIOCSIWCOMMIT", 0x8B00},
    {"SIOCSIWFREQ", 0x8B04},
    {"SIOCSIWMODE", 0x8B06},
    {"SIOCSIWESSID", 0x8B1A},
};

// Samples of the odd half of the wireless numbers: 0x8B01, 0x8B05 and 0x8B1B all have the low bit
// set. A refusal that tests that bit for 0 leaves them alone.
constexpr Named WIRELESS_GETTERS[] = {
    {"SIOCGIWNAME", 0x8B01},
    {"SIOCGIWFREQ", 0x8B05},
    {"SIOCGIWESSID", 0x8B1B},
};

// XFS_IOC_FREEZE and XFS_IOC_THAW are FIFREEZE and FITHAW under other names, and XFS_IOC_GOINGDOWN
// has the shutdown number that btrfs, f2fs and ext4 also use. The requests by handle reach a file
// without opening it by path, so checks made when a path is opened do not apply to them.
constexpr Named XFS_FS_WHOLE_FILE_SYSTEMS[] = {
    {"XFS_IOC_GOINGDOWN", 0x8004587D},      {"XFS_IOC_FSGROWFSDATA", 0x4010586E},
    {"XFS_IOC_FSGROWFSLOG", 0x4008586F},    {"XFS_IOC_FSGROWFSRT", 0x40105870},
    {"XFS_IOC_SET_RESBLKS", 0x80105872},    {"XFS_IOC_ERROR_INJECTION", 0x40085874},
    {"XFS_IOC_ERROR_CLEARALL", 0x40085875}, {"XFS_IOC_ATTRMULTI_BY_HANDLE", 0x4058587B},
    {"XFS_IOC_SCRUB_METADATA", 0xC040583C}, {"XFS_IOC_SCRUBV_METADATA", 0xC0285840},
    {"XFS_IOC_FREEZE", 0xC0045877},         {"XFS_IOC_THAW", 0xC0045878},
};

// XFS_IOC_GET_RESBLKS reads the reserved-block count that XFS_IOC_SET_RESBLKS, in the refused
// group, changes. The two have different request codes, 0x73 and 0x72, so they can be told apart
// by number.
constexpr Named XFS_FS_READS[] = {
    {"XFS_IOC_FSCOUNTS", 0x80205871},
    {"XFS_IOC_GET_RESBLKS", 0x80105873},
    {"XFS_IOC_FSGEOMETRY", 0x8100587E},
};

// The ext4 requests share the type byte 0x66 with the generic flag requests, fscrypt and
// fs-verity, so the type byte alone does not identify ext4. EXT4_IOC_SETFSUUID (0x4008662C) and
// the allowed EXT4_IOC_GETFSUUID (0x8008662C) differ in the direction bits alone, which a
// comparison must keep.
constexpr Named EXT4_WHOLE_FILE_SYSTEMS[] = {
    {"EXT4_IOC_SHUTDOWN", 0x8004587D},  {"EXT4_IOC_GROUP_EXTEND", 0x40086607},
    {"EXT4_IOC_GROUP_ADD", 0x40286608}, {"EXT4_IOC_RESIZE_FS", 0x40086610},
    {"EXT4_IOC_SWAP_BOOT", 0x6611},     {"EXT4_IOC_CHECKPOINT", 0x4004662B},
    {"EXT4_IOC_SETFSUUID", 0x4008662C}, {"EXT4_IOC_SET_TUNE_SB_PARAM", 0x4000662E},
};

// EXT4_IOC_GETSTATE is encoded as a write (0x40046629) although it reports the inode's state,
// another case where the direction bits do not match the effect.
constexpr Named EXT4_READS[] = {
    {"EXT4_IOC_GETVERSION", 0x80086603}, {"EXT4_IOC_GETRSVSZ", 0x80086605},
    {"EXT4_IOC_GETSTATE", 0x40046629},   {"EXT4_IOC_GET_ES_CACHE", 0xC020662A},
    {"EXT4_IOC_GETFSUUID", 0x8008662C},
};

// EXT4_IOC_SETRSVSZ (0x40086606) sets what EXT4_IOC_GETRSVSZ (0x80086605) reads, a reservation
// window that belongs to the file. Several of these numbers carry no size or direction at all,
// such as EXT4_IOC_MIGRATE, 0x6609.
constexpr Named EXT4_OPEN_FILE[] = {
    {"EXT4_IOC_SETRSVSZ", 0x40086606},     {"EXT4_IOC_MIGRATE", 0x6609},
    {"EXT4_IOC_ALLOC_DA_BLKS", 0x660C},    {"EXT4_IOC_MOVE_EXT", 0xC028660F},
    {"EXT4_IOC_PRECACHE_EXTENTS", 0x6612}, {"EXT4_IOC_CLEAR_ES_CACHE", 0x6628},
};

// ext4's own number for the operation that FS_IOC_SETVERSION performs: type byte 0x66 here, 0x76
// there. Both groups are Open; refusing one alone would leave the same change available through
// the other.
constexpr Named EXT4_INODE_GENERATION[] = {
    {"EXT4_IOC_SETVERSION", 0x40086604},
};

// A treatment written here does not itself refuse anything. build_syscall_filter_for takes its
// rules from the target's compact rows and allows what no row matches, so a group moved to Refused
// also needs its refusal row. The reason given for an Open group states what remains possible, and
// it has to be reread when Landlock's coverage or the caller's privileges change.
constexpr Classified CLASSES_FS[] = {
    {Treatment::Refused, "whole file systems", "see the refusal rows", FS_WHOLE_FILE_SYSTEMS},
    {Treatment::Allowed, "reads", "read the file's or the file system's state", FS_READS},
    {Treatment::Allowed, "reflink and dedupe",
     "share extents between files the command holds: the destination is open for writing, or its "
     "data stays the same (cp --reflink)",
     FS_REFLINK_DEDUPE},
    {Treatment::Open, "inode flags and attributes",
     "like chattr(1) on a file the user owns: Landlock does not check metadata; as root, immutable "
     "and append-only on any file",
     FS_INODE_FLAGS_ATTRIBUTES},
    {Treatment::Open, "block devices",
     "only on block devices: Landlock refuses device ioctls outside the device paths from ABI 5; "
     "below ABI 5, root can change a disk it opened for reading (BLKROSET, BLKRRPART, BLKFLSBUF)",
     FS_BLOCK_DEVICES},
};

// Reading a digest leaves the file as it was, while sealing cannot be undone on that file; this is
// where the family divides.
constexpr Classified CLASSES_FSVERITY[] = {
    {Treatment::Refused, "sealing", "see the refusal rows", FSVERITY_SEALING},
    {Treatment::Allowed, "reads", "read a sealed file's digest and metadata", FSVERITY_READS},
};

// The division is by who is affected: the keyring serves the whole file system, a policy belongs
// to one folder. The policy group is Open and not Allowed because a folder outside the permitted
// roots can be changed too.
constexpr Classified CLASSES_FSCRYPT[] = {
    {Treatment::Refused, "the file system's keyring", "see the refusal rows",
     FSCRYPT_FILE_SYSTEM_KEYRING},
    {Treatment::Allowed, "reads", "read a folder's policy, a key's status, a file's nonce",
     FSCRYPT_READS},
    {Treatment::Open, "policies",
     "sets the policy of an empty folder the user owns, outside the roots too: metadata Landlock "
     "does not check",
     FSCRYPT_POLICIES},
};

// Requests of different treatment share low 16 bits in this family: 0x9439 occurs under Refused
// and Allowed, and 0x9418 does as well. Refusal rows for the first group therefore have to compare
// the size and direction bits too.
constexpr Classified CLASSES_BTRFS[] = {
    {Treatment::Refused, "subvolumes, devices, balance, scrub, quotas, features",
     "see the refusal rows", BTRFS_SUBVOLUMES_DEVICES_BALANCE},
    {Treatment::Allowed, "reads, waits and write-back",
     "read trees, subvolumes, devices and progress, send a subvolume's data, or wait; write-back "
     "changes no data",
     BTRFS_READS_WAITS_WRITE},
    {Treatment::Allowed, "its own open files",
     "clone, dedupe, defragment and encoded writes of files the command holds, the destination "
     "open for writing",
     BTRFS_OPEN_FILES},
    {Treatment::Open, "device statistics",
     "reads a device's error counters, and as root may reset them", BTRFS_DEVICE_STATISTICS},
};

// Garbage collection and checkpoints are refused although they are made on an ordinary descriptor,
// because their effect is on the file system and not on that one file. This is the line between
// the first two groups.
constexpr Classified CLASSES_F2FS[] = {
    {Treatment::Refused, "whole file systems", "see the refusal rows", F2FS_WHOLE_FILE_SYSTEMS},
    {Treatment::Allowed, "its own open file",
     "atomic writes, layout, pinning and compression of the one file it is made on",
     F2FS_OPEN_FILE},
    {Treatment::Allowed, "reads", "read the file's or the file system's state", F2FS_READS},
};

// The device requests work on a socket of any kind, so refusing some address families at socket
// creation would not cover them. They have to be judged by request number.
constexpr Classified CLASSES_SOCKIOS[] = {
    {Treatment::Refused,
     "network-device, route, ARP, bridge, bond and VLAN setters, private ranges",
     "see the refusal rows", SOCKIOS_NETWORK_DEVICE_ROUTE},
    {Treatment::Allowed, "getters", "read devices, addresses and tables", SOCKIOS_GETTERS},
    {Treatment::Allowed, "the socket's own state",
     "its owner for SIGIO, its time stamps, its queue and its namespace", SOCKIOS_SOCKET_STATE},
};

// The setters are one group because they change the keyboard, font or display state that other
// users of the console see. KD_GETTERS leaves that state unchanged.
constexpr Classified CLASSES_KD[] = {
    {Treatment::Refused, "setters, as one group", "see the refusal rows", KD_SETTERS_GROUP},
    {Treatment::Allowed, "getters", "read what the setters write", KD_GETTERS},
};

// The groups divide one run of 16 numbers, so a single range test over the family would also
// refuse the waits and reads of the second group.
constexpr Classified CLASSES_VT[] = {
    {Treatment::Refused, "beyond the command's own console", "see the refusal rows",
     VT_BEYOND_COMMAND_CONSOLE},
    {Treatment::Allowed, "its own console", "reads, waits, and the answer to a switch request",
     VT_OWN_CONSOLE},
};

// This family lists exceptions only: a terminal request that is in neither group is left to the
// terminal it is made on. Input is refused because the terminal is often shared with the calling
// shell, which would read the injected bytes after the command ends.
constexpr Classified CLASSES_TERMINAL[] = {
    {Treatment::Refused, "input and the system console", "see the refusal rows",
     TERMINAL_INPUT_SYSTEM_CONSOLE},
    {Treatment::Open, "hang-up and controlling terminal",
     "as root: hangs up a terminal, or takes another session's terminal as its own; a terminal the "
     "command shares with the caller is the caller's",
     TERMINAL_HANG_UP_CONTROLLING},
};

// The first group's name gives the full rule, and its table holds four examples of it. Code that
// compares the rule set with the table alone would check 0x8B00, 0x8B04, 0x8B06 and 0x8B1A and no
// other setter.
constexpr Classified CLASSES_WIRELESS[] = {
    {Treatment::Refused, "setters, as one group: every even request from 0x8B00 to 0x8BFE",
     "see the refusal rows", WIRELESS_SETTERS_GROUP},
    {Treatment::Allowed, "getters", "read a wireless device's settings", WIRELESS_GETTERS},
};

// Access by handle stands with the whole-file-system requests because a handle can name any file
// of the file system, whatever paths the command was given.
constexpr Classified CLASSES_XFS_FS[] = {
    {Treatment::Refused, "whole file systems and any file by handle", "see the refusal rows",
     XFS_FS_WHOLE_FILE_SYSTEMS},
    {Treatment::Allowed, "reads", "read the file system's state", XFS_FS_READS},
};

// EXT4_IOC_SETVERSION is apart from the third group because it changes metadata, which Landlock
// does not check, while the requests there concern the layout and caches of the open file.
constexpr Classified CLASSES_EXT4[] = {
    {Treatment::Refused, "whole file systems", "see the refusal rows", EXT4_WHOLE_FILE_SYSTEMS},
    {Treatment::Allowed, "reads", "read the file's or the file system's state", EXT4_READS},
    {Treatment::Allowed, "its own open file",
     "layout, reservation and caches of the file it is made on", EXT4_OPEN_FILE},
    {Treatment::Open, "inode generation",
     "metadata of a file the user owns, which Landlock does not check", EXT4_INODE_GENERATION},
};

// A number may appear in more than one family, since the kernel gives it to whichever file system
// the descriptor is on: 0x8004587D is in the btrfs, f2fs, XFS and ext4 families, refused in all
// four. A search by number must not stop at the family it expects. The bridge entry has an empty
// class list on purpose, to record that the header was considered and that its commands travel
// under sockios numbers.
constexpr IoctlFamily FAMILIES[] = {
    {"linux/fs.h", "generic file and block-device requests", CLASSES_FS},
    {"linux/fsverity.h", "fs-verity", CLASSES_FSVERITY},
    {"linux/fscrypt.h", "file-system encryption", CLASSES_FSCRYPT},
    {"linux/btrfs.h", "btrfs; its type byte 0x94 is shared with the generic reflink requests",
     CLASSES_BTRFS},
    {"linux/f2fs.h", "f2fs", CLASSES_F2FS},
    {"linux/sockios.h",
     "socket and network-device requests: the device layer answers them on any socket, AF_UNIX "
     "included",
     CLASSES_SOCKIOS},
    {"linux/if_bridge.h",
     "no requests of its own: its BRCTL_* commands travel in SIOCDEVPRIVATE, SIOCGIFBR and "
     "SIOCSIFBR, all refused",
     {}},
    {"linux/kd.h", "the console's keyboard, font and screen map (type byte K)", CLASSES_KD},
    {"linux/vt.h", "virtual consoles", CLASSES_VT},
    {"asm-generic/ioctls.h (terminals)",
     "terminal requests act on the terminal they are made on; only those that reach beyond it are "
     "listed",
     CLASSES_TERMINAL},
    {"linux/wireless.h",
     "wireless extensions, on any socket: an even number sets, an odd one gets; a few of each are "
     "listed",
     CLASSES_WIRELESS},
    {"xfs_fs.h (XFS, not installed)",
     "XFS; every request not listed reads the file system's state or acts on the open files it is "
     "made on",
     CLASSES_XFS_FS},
    {"linux/ext4.h (ext4, not installed)", "ext4", CLASSES_EXT4},
};

}  // namespace

// The span is a view of FAMILIES, a constant with static storage, so it stays valid for the life
// of the program and the caller has nothing to free.
std::span<const IoctlFamily> ioctl_families() { return FAMILIES; }

}  // namespace qls
