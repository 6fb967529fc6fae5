#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package the way a release is made: the release preset in
# a build tree of its own, then `cpack -G DEB`.
#
# usage: build_package.sh SOURCE_DIR WORK_DIR CMAKE CPACK [PRESET]
# PRESET is release (amd64) by default, or release-arm64.
# The package ends up alone in WORK_DIR/out; the build tree, WORK_DIR/build,
# is kept between runs so that a rebuild is incremental.
set -eu
source_dir=$1 work=$2 cmake=$3 cpack=$4 preset=${5:-release}

# Runs a step with its output kept in a log, shown only when the step fails.
step() {
  log=$work/$1.log
  shift
  "$@" >"$log" 2>&1 || { cat "$log"; echo "failed: $*" >&2; exit 1; }
}

rm -rf "$work/out"
mkdir -p "$work/out"
step configure "$cmake" -S "$source_dir" --preset "$preset" -B "$work/build" -DQLS_BUILD_TESTS=OFF
step build "$cmake" --build "$work/build" -j "$(nproc)"
cd "$work/build"
step cpack "$cpack" -G DEB -B "$work/out"
rm -rf "$work/out/_CPack_Packages"
ls "$work/out"
