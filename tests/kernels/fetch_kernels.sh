#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# fetch_kernels.sh [--arch ARCH] CACHE_DIR SUITE...
#
# Fetches the newest kernel image of each Debian SUITE for ARCH (amd64 by
# default, or arm64), and a static busybox of ARCH, into CACHE_DIR, through an apt configuration of its own: its own
# source list, lists and package cache under CACHE_DIR/apt, naming the same
# Debian archive the machine already uses. The machine's apt configuration
# is never changed and nothing is installed; each package is only unpacked
# with dpkg-deb, and only the file wanted is kept. A second run finds
# everything in CACHE_DIR and downloads nothing.
#
# Leaves CACHE_DIR/SUITE/vmlinuz, CACHE_DIR/SUITE/release (the kernel's
# release name), CACHE_DIR/SUITE/config (its build configuration, empty when
# the package ships none), CACHE_DIR/SUITE/modules (the modules the guests
# load, as keep_modules.py leaves them: the loop device and the file systems
# the tests make images of, with what they need), CACHE_DIR/busybox, and for
# arm64 CACHE_DIR/mkfs-root (bookworm's mkfs programs of ARCH and the
# libraries they load, unpacked: the build machine has its own for amd64).
# Any failure names the suite and the cause and ends with status 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# The guests' modules: checksums first, for the file systems that ask for
# them by name.
modules=(loop crc32c ext4 btrfs xfs)

arch=amd64
if [ "${1:-}" = --arch ]; then
  arch=$2
  shift 2
fi
case $arch in
  amd64 | arm64) ;;
  *) echo "fetch_kernels: no kernels for architecture $arch (amd64 or arm64)" >&2; exit 1 ;;
esac
cache=$1
shift
mkdir -p "$cache"
# One fetch at a time per cache: runs of the matrix that start together
# (the CTest label starts several) would otherwise share the work folders.
exec 9>"$cache/.lock"
flock 9

fail() {
  echo "fetch_kernels: $*" >&2
  exit 1
}

# The archive the machine's own sources name, the first Debian one found.
archive_uri() {
  local uri
  uri=$(grep -rhoE '^(URIs:|deb)[[:space:]]+[^[:space:]]+/debian/?([[:space:]]|$)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null | awk '{print $2}' | head -n 1 || true)
  [ -n "$uri" ] || fail "no Debian archive in the machine's apt sources"
  echo "${uri%/}"
}

# apt-get or apt-cache under the private configuration of one suite.
private_apt() {
  local suite=$1 tool=$2
  shift 2
  local dir="$cache/apt/$suite"
  "$tool" -q \
    -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=/nonexistent \
    -o Dir::State::lists="$dir/lists" -o Dir::Cache="$dir/cache" \
    -o Dir::State::status=/dev/null -o Debug::NoLocking=1 \
    -o APT::Architecture="$arch" -o APT::Architectures="$arch" "$@"
}

# The source line of the archive, less the suite. QLS_KERNEL_ARCHIVE names a
# local archive instead (file:/...), one the caller made and so trusts as
# it is: the fetch tests build one with packages of every layout.
archive_line() {
  case ${QLS_KERNEL_ARCHIVE:-} in
    "") echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(archive_uri)" ;;
    file:/*) echo "deb [trusted=yes] $QLS_KERNEL_ARCHIVE" ;;
    *) fail "QLS_KERNEL_ARCHIVE must name a local archive (file:/...)" ;;
  esac
}

prepare_suite() {
  local suite=$1 dir="$cache/apt/$1" line
  line=$(archive_line)
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  echo "$line $suite main" >"$dir/sources.list"
  private_apt "$suite" apt-get update >"$dir/update.log" 2>&1 ||
    fail "$suite: the package lists could not be fetched (see $dir/update.log)"
}

# The first dependency of PACKAGE whose name matches PATTERN.
dependency_of() {
  local suite=$1 package=$2 pattern=$3
  private_apt "$suite" apt-cache depends --no-recommends --no-suggests "$package" 2>/dev/null |
    awk '$1 == "Depends:" {print $2}' | grep -E "$pattern" | head -n 1 || true
}

# Downloads PACKAGE of SUITE and unpacks it into a fresh directory, printed.
unpack() {
  local suite=$1 package=$2 work="$cache/apt/$1/work"
  rm -rf "$work" && mkdir -p "$work/tree"
  (cd "$work" && private_apt "$suite" apt-get download "$package" >download.log 2>&1) ||
    fail "$suite: $package could not be downloaded (see $work/download.log)"
  dpkg-deb -x "$work"/*.deb "$work/tree" || fail "$suite: $package could not be unpacked"
  echo "$work/tree"
}

# The kernel image in an unpacked package, where older packages put it
# (boot/vmlinuz-RELEASE) or newer ones (usr/lib/modules/RELEASE/vmlinuz).
find_image() {
  local tree=$1
  {
    find "$tree/boot" -maxdepth 1 -type f -name 'vmlinuz-*' 2>/dev/null || true
    find "$tree/usr/lib/modules" -mindepth 2 -maxdepth 2 -type f -name vmlinuz 2>/dev/null || true
  } | head -n 1
}

# The release name a kernel image path carries.
release_of() {
  case $1 in
    */boot/vmlinuz-*) echo "${1##*/vmlinuz-}" ;;
    *) basename "$(dirname "$1")" ;;
  esac
}

fetch_kernel() {
  local suite=$1 out="$cache/$1"
  [ -s "$out/vmlinuz" ] && [ -s "$out/release" ] && [ -e "$out/config" ] &&
    [ -s "$out/modules/order" ] && return 0
  prepare_suite "$suite"
  # linux-image-ARCH names the current image package, which either holds
  # the image or depends on the package that does.
  local package tree image
  package=$(dependency_of "$suite" "linux-image-$arch" '^linux-image-[0-9]')
  [ -n "$package" ] || fail "$suite: linux-image-$arch names no kernel image package"
  tree=$(unpack "$suite" "$package")
  image=$(find_image "$tree")
  if [ -z "$image" ]; then
    local binary
    binary=$(dependency_of "$suite" "$package" '^linux-binary-')
    [ -n "$binary" ] || fail "$suite: $package holds no kernel image and names no linux-binary package"
    tree=$(unpack "$suite" "$binary")
    image=$(find_image "$tree")
    [ -n "$image" ] || fail "$suite: neither $package nor $binary holds a kernel image"
  fi
  # The image is put in place last, once its modules are kept: a cache
  # with an image is whole.
  mkdir -p "$out"
  cp "$image" "$out/vmlinuz.partial"
  release_of "$image" >"$out/release"
  # The build configuration sits beside the image; it names the kernel's
  # own list of security modules, which a boot without Landlock changes.
  local config
  config=$(find "$tree/boot" -type f -name "config-*" 2>/dev/null | head -n 1 || true)
  if [ -n "$config" ]; then cp "$config" "$out/config"; else : >"$out/config"; fi
  # The modules lie beside the image, or (in the newer layout) in the
  # linux-modules package the image package names.
  local release tree_modules
  release=$(cat "$out/release")
  tree_modules=$(find_modules "$tree" "$release")
  if [ -z "$tree_modules" ]; then
    local modules_package
    modules_package=$(dependency_of "$suite" "$package" '^linux-modules-')
    [ -n "$modules_package" ] || fail "$suite: $package holds no modules and names no linux-modules package"
    tree=$(unpack "$suite" "$modules_package")
    tree_modules=$(find_modules "$tree" "$release")
    [ -n "$tree_modules" ] || fail "$suite: $modules_package holds no modules of $release"
  fi
  python3 "$here/keep_modules.py" "$tree_modules" "$out/modules.partial" "${modules[@]}" ||
    fail "$suite: the modules of $release could not be kept"
  rm -rf "$out/modules" && mv "$out/modules.partial" "$out/modules"
  mv "$out/vmlinuz.partial" "$out/vmlinuz"
  rm -rf "$cache/apt/$suite/work"
}

# The module tree of RELEASE in an unpacked package, in either layout.
find_modules() {
  local tree=$1 release=$2 dir
  for dir in "$tree/lib/modules/$release" "$tree/usr/lib/modules/$release"; do
    if [ -d "$dir/kernel" ]; then
      echo "$dir"
      return
    fi
  done
}

fetch_busybox() {
  [ -s "$cache/busybox" ] && return 0
  prepare_suite bookworm
  local tree
  tree=$(unpack bookworm busybox-static)
  [ -x "$tree/bin/busybox" ] || fail "bookworm: busybox-static holds no bin/busybox"
  cp "$tree/bin/busybox" "$cache/busybox.partial" && mv "$cache/busybox.partial" "$cache/busybox"
  rm -rf "$cache/apt/bookworm/work"
}

mkfs_packages=(btrfs-progs e2fsprogs xfsprogs libc6 libuuid1 libblkid1 libudev1 libext2fs2
  libcom-err2 libinih1 liburcu8)
fetch_mkfs() {
  local root="$cache/mkfs-root" work="$cache/apt/bookworm/mkfs" deb
  [ -e "$root/.complete" ] && return 0
  prepare_suite bookworm
  rm -rf "$work" "$root.partial" && mkdir -p "$work" "$root.partial"
  (cd "$work" && private_apt bookworm apt-get download "${mkfs_packages[@]}" >download.log 2>&1) ||
    fail "bookworm: the mkfs packages could not be downloaded (see $work/download.log)"
  for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$root.partial" || fail "bookworm: $deb could not be unpacked"
  done
  touch "$root.partial/.complete"
  rm -rf "$root" && mv "$root.partial" "$root"
  rm -rf "$work"
}

fetch_busybox
[ "$arch" = amd64 ] || fetch_mkfs
for suite in "$@"; do
  fetch_kernel "$suite"
  echo "$suite: $(cat "$cache/$suite/release")"
done
