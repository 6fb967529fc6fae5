#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the launcher and runs the whole test suite: the debug build with
# warnings fatal, then the sanitizer build, then the shipped build (static,
# hardened, link-time optimised: its unit, kernel and binary tests), then
# the aarch64 build's unit tests under qemu-aarch64 user emulation (the
# `kernels` label of the debug pass boots the arm64 kernels); then
# the static analysis, and each fuzz target for about a minute under the
# sanitizers. The debug pass includes the `workloads` label (real tools run
# by the release launcher) and the `kernels` and `containers` matrices (QEMU
# guests; podman and docker started as root), which the sanitizer tree
# leaves out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
for preset in debug asan release unit-arm64; do
  echo "== $preset build and tests" >&2
  cmake --preset "$preset" >/dev/null
  # Without scdoc the manual page, lintian and package tests drop out of the
  # tree; setup.sh installs it, so its absence here is a broken machine.
  if ! grep -q '^QLS_SCDOC:FILEPATH=/' "build/$preset/CMakeCache.txt"; then
    echo "== FAILED: scdoc not found: the manual page, lintian and package tests would be" \
      "left out (scripts/setup.sh installs scdoc)" >&2
    exit 1
  fi
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== static analysis" >&2
scripts/lint.sh
echo "== fuzzing" >&2
scripts/fuzz.sh 60
