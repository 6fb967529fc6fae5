#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets (clang, ASan and UBSan) and runs each for a
# bounded time from its committed seed corpus. A crash, a broken property, a
# leak, a timeout or running out of memory fails the script. For each target
# it prints the executions, their rate and the coverage reached, and keeps
# those lines in build/fuzz/summary.txt.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(invocation_fuzzer quoted_form_fuzzer filter_compiler_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}" >/dev/null

build=build/fuzz
summary=$build/summary.txt
: >"$summary"
failed=()
for target in "${targets[@]}"; do
  name=${target%_fuzzer}
  seeds=fuzz/corpus/$name
  corpus=$build/corpus/$name
  artifacts=$build/artifacts/$name
  log=$build/$name.log
  mkdir -p "$corpus" "$artifacts"
  options=(
    -max_total_time="$seconds"
    -timeout=25
    -rss_limit_mb=2048
    -print_final_stats=1
    # Inputs that are slow to run (huge arguments, programs near the
    # instruction limit) would otherwise take most of the time.
    -entropic_scale_per_exec_time=1
    -artifact_prefix="$artifacts/"
  )
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")

  echo "== fuzzing $name for ${seconds}s"
  status=0
  # New inputs go to the first directory; the committed seeds stay as they are.
  "$build/fuzz/$target" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?

  # A run that fails early may lack some of these lines.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  edges=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -n 1)
  reached=$(sed -n 's/^#[0-9].* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p' "$log" |
    tail -n 1)
  read -r cov features units <<<"${reached:-? ? ?}"
  printf '%s: %s executions (%s/s) in %ss, coverage %s of %s edges, %s features, corpus %s inputs\n' \
    "$name" "${execs:-?}" "${rate:-?}" "$seconds" "$cov" "${edges:-?}" "$features" "$units" |
    tee -a "$summary"

  if [ "$status" -ne 0 ]; then
    echo "$name: FAILED (status $status); the input is kept in $artifacts" >&2
    if grep -q -E 'property broken|ERROR:' "$log"; then
      grep -E -A 12 'property broken|ERROR:' "$log" | head -n 60 >&2
    else
      tail -n 40 "$log" >&2
    fi
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
