#!/bin/busybox sh
# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=dash
# The guest's /init: mounts what the tests use, runs the kernel checks and
# the test programs, says what each gave on the serial console and powers
# off. Lines for the matrix begin with "qls-guest " or "check<TAB>"; the
# tests' own output goes between them, for the log.
/bin/busybox --install -s /bin
export PATH=/bin HOME=/ TMPDIR=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The root file system is the unpacked initramfs, in memory and writable:
# /tmp stays on it, beside the programs (which may live beneath /tmp).
mkdir -p /dev/pts /dev/shm
mount -t devpts -o ptmxmode=0666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t securityfs securityfs /sys/kernel/security 2>/dev/null
# The unified cgroup hierarchy, for the attempts that name a cgroup.
mount -t cgroup2 cgroup2 /sys/fs/cgroup
ip link set lo up
# The guest has no source of entropy, and the kernel's random numbers are
# not ready before something waits for them: the mkfs programs ask for
# UUIDs without waiting and then sleep a second each. One read that waits
# has the kernel gather entropy from its timer's jitter, in about a second.
head -c 1 /dev/random >/dev/null

# shellcheck source=/dev/null
. /qls/guest.conf
# A line of its own: the firmware leaves the cursor after its last words.
echo
echo "qls-guest begin"
echo "qls-guest release $(uname -r)"
echo "qls-guest lsm $(cat /sys/kernel/security/lsm 2>/dev/null)"
# The modules the file-system rows need (loop, the file systems and their
# checksums), in the order the matrix found; this kernel may have one built
# in or not at all, and a module for a CPU feature the guest lacks fails.
if [ -f /qls/modules/order ]; then
  while read -r what name; do
    case $what in
      builtin) echo "qls-guest module $name built in" ;;
      load)
        if error=$(insmod "/qls/modules/$name.ko" 2>&1); then
          echo "qls-guest module $name loaded"
        else
          echo "qls-guest module $name failed: $error"
        fi
        ;;
      *) echo "qls-guest module $name $what" ;;
    esac
  done </qls/modules/order
fi
"$KERNEL_CHECKS" "$LAUNCHER" "$ATTACKER"
echo "qls-guest checks status $?"

# Programs that need a launcher able to confine run only where the row
# expects Landlock (qls.landlock=1 on the kernel command line).
landlock=0
grep -q 'qls.landlock=1' /proc/cmdline && landlock=1
for entry in $PROGRAMS; do
  program=${entry%:*}
  needs=${entry##*:}
  [ "$needs" = landlock ] && [ "$landlock" = 0 ] && continue
  echo "qls-guest program $program start"
  "$program" --gtest_brief=1 2>&1
  echo "qls-guest program $program status $?"
done
echo "qls-guest end"
sync
poweroff -f
