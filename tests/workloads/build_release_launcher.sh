#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the launcher as it ships (the release preset: static, optimised) in
# a build tree of its own, for the workload tests to run real tools under.
#
# usage: build_release_launcher.sh SOURCE_DIR BUILD_DIR CMAKE
# The tree is kept between runs, so that a rebuild is incremental; the
# output is shown only when a step fails.
set -eu
source_dir=$1 build=$2 cmake=$3

mkdir -p "$build"
log=$build/workloads.log
if ! { "$cmake" -S "$source_dir" --preset release -B "$build" -DQLS_BUILD_TESTS=OFF &&
  "$cmake" --build "$build" -j "$(nproc)" --target quorlix-linux-sandbox; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi
