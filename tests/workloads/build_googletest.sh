#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Configures and builds GoogleTest from its Debian source with its own tests,
# confined by the launcher in workspace-write mode: the build tree is in the
# workspace, and the temporary folder and HOME are in a second root. The
# suite test then runs these tests confined and unconfined.
#
# usage: build_googletest.sh LAUNCHER WORK_DIR TARGET...
# WORK_DIR/workspace/build is the build tree, kept between runs.
set -eu
launcher=$1 work=$2
shift 2
workspace=$work/workspace tmp=$work/tmp
mkdir -p "$workspace" "$tmp/home"

confined() {
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" TMPDIR="$tmp" TMP="$tmp" TEMP="$tmp" LC_ALL=C \
    timeout -k 5 900 "$launcher" --mode workspace-write --root "$workspace" --root "$tmp" -- "$@"
}

log=$work/build.log
if ! { confined cmake -S /usr/src/googletest -B "$workspace/build" \
  -Dgtest_build_tests=ON -DBUILD_GMOCK=OFF &&
  confined cmake --build "$workspace/build" -j "$(nproc)" --target "$@"; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
