#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the launcher and runs the whole test suite: the debug build with
# warnings fatal, then the sanitizer build; then the static analysis, and
# each fuzz target for about a minute under the sanitizers. The debug pass
# includes the `workloads` label (real tools run by the release launcher),
# which the sanitizer tree leaves out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
for preset in debug asan; do
  echo "== $preset build and tests" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== static analysis" >&2
scripts/lint.sh
echo "== fuzzing" >&2
scripts/fuzz.sh 60
