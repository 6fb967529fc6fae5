#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Static analysis of the launcher's sources: clang-tidy with the committed
# .clang-tidy and cppcheck, over every translation unit in src/ compiled as
# the build compiles it (the compile database of a configure in build/lint).
# Any finding of either fails the script.
#
# Deliberate exceptions: for clang-tidy a NOLINT comment beside the code,
# naming the check and saying why; for cppcheck an entry with its reason in
# scripts/cppcheck-suppressions.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/lint
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQLS_BUILD_TESTS=OFF >/dev/null
mapfile -t sources < <(find src -name '*.cpp' | sort)
jobs=$(nproc)
status=0

echo "== clang-tidy over ${#sources[@]} files"
tidy_log=$build/clang-tidy.log
# Headers are checked with each file that includes them, so a finding in a
# header repeats; the summary shows each once.
if ! printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 2 clang-tidy-14 -p "$build" --quiet >"$tidy_log" 2>&1; then
  echo "clang-tidy: findings (whole output in $tidy_log):" >&2
  grep -E '^[^ ].*: (error|warning): ' "$tidy_log" | sort -u >&2 || tail -n 40 "$tidy_log" >&2
  status=1
fi

echo "== cppcheck over the same files"
if ! cppcheck --project="$build/compile_commands.json" --std=c++20 \
  --enable=warning,style,performance,portability --library=posix \
  --inline-suppr --suppressions-list=scripts/cppcheck-suppressions.txt \
  --error-exitcode=1 --quiet -j "$jobs" \
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]' 2>&1 | sort -u >&2; then
  status=1
fi

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
