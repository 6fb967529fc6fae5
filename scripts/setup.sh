#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what building, testing and packaging need, where it is missing
# (Debian 12). Extra package names on the command line are installed too.
set -euo pipefail

packages=(
  cmake g++ make googletest libgtest-dev libgmock-dev
  scdoc groff-base man-db python3-jsonschema dpkg-dev lintian shellcheck
  # The client library's lint (tests/client/).
  python3-pyflakes
  # The Unicode Character Database that src/main/unicode_tables.cpp is made
  # from; bookworm's is 15.0.0, the version the table names.
  unicode-data
  clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14 cppcheck
  # The microbenchmarks, which the lint compiles (bench/).
  libbenchmark-dev
  # The kernel matrix boots Debian's kernels under it (tests/kernels/).
  qemu-system-x86
  # The arm64 launcher: Debian's cross toolchain, user emulation for its unit
  # tests and the arm64 rows of the kernel matrix.
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user qemu-system-arm
  # Tools the workload tests run confined (tests/workloads/).
  git python3-venv python3-pip python3-setuptools python3-wheel libpython3.11-testsuite
  # The escape battery makes scratch file systems of these types on loop
  # images (tests/escape/); the workloads compile an OpenMP program.
  btrfs-progs xfsprogs e2fsprogs libgomp1
  # The container runtimes the launcher is run inside (tests/containers/):
  # podman with crun, as root and rootless (uidmap gives the subordinate ids),
  # and docker, whose engine the tests start themselves.
  podman crun uidmap docker.io
)
[ "$#" -gt 0 ] && packages+=("$@")

# dpkg's own record decides: a package that is unpacked or half-configured
# (an install that was interrupted) is handed to apt as well, which finishes
# configuring it.
missing=()
for package in "${packages[@]}"; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$state" = installed ] || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# On a fresh machine the package manager is often busy at first (unattended
# upgrades, a first update); wait for its lock instead of failing.
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${apt_get[@]}" update -qq
"${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
