#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# build_guest.sh SOURCE_DIR BUILD_DIR CMAKE [PRESET]
# Builds the guest's programs: the release configuration (PRESET, release
# by default; release-arm64 for the aarch64 guests), every test program
# linked statically. A second run rebuilds only what changed.
set -eu
cd "$1"
"$3" --preset "${4:-release}" -B "$2" -DQLS_BUILD_TESTS=ON \
  -DCMAKE_PROJECT_INCLUDE="$1/tests/kernels/guest_static.cmake" >/dev/null
exec "$3" --build "$2" -j "$(nproc)"
