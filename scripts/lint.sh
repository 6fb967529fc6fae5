#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Static analysis of the whole tree, src/, tests/, tools/, bench/ and fuzz/; any
# finding fails the script:
#
# - clang-tidy with the committed .clang-tidy and cppcheck, over every
#   translation unit as the build compiles it: the compile database of a
#   configure in build/lint (the static launcher, with the tests and the
#   microbenchmarks) and of one in build/lint-fuzz (the fuzz targets, with
#   clang). A source that neither configure compiles is linted with plain
#   flags, and named;
# - clang-format (`--dry-run -Werror`) over every C and C++ file;
# - shellcheck over every shell script;
# - scripts/check_includes.sh: no include steps out of its folder.
#
# Deliberate exceptions: for clang-tidy a NOLINT comment beside the code,
# naming the check and saying why; for cppcheck an entry with its reason in
# scripts/cppcheck-suppressions.txt, or a cppcheck-suppress comment beside
# the code.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/lint
fuzz_build=build/lint-fuzz
jobs=$(nproc)
status=0
finding() {
  echo "$1" >&2
  status=1
}

# Static, as the launcher ships: exceptions.cpp is compiled only then.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQLS_STATIC=ON -DQLS_BUILD_TESTS=ON \
  -DQLS_BUILD_BENCHMARKS=ON >/dev/null
cmake -S . --preset fuzz -B "$fuzz_build" >/dev/null
# bench/floor.c includes the header that the build prints from the
# launcher's own filter and rights: made here, as the floor's build makes it.
cmake --build "$build" -j "$jobs" --target floor >/dev/null

# The sources, and which compile database has each (generated sources of
# the build tree are the build's own and are left out).
mapfile -t sources < <(git ls-files -- 'src/*.c' 'src/*.cpp' 'tests/*.c' 'tests/*.cpp' 'tools/*.cpp' \
  'bench/*.c' 'bench/*.cpp' 'fuzz/*.c' 'fuzz/*.cpp' | sort)
in_database() {
  python3 - "$1" "$PWD" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1] + "/compile_commands.json"))
prefix = sys.argv[2] + "/"
print("\n".join(sorted({e["file"][len(prefix):] for e in entries if e["file"].startswith(prefix)})))
PY
}
mapfile -t main_db < <(in_database "$build")
mapfile -t fuzz_db < <(in_database "$fuzz_build")
main_sources=() fuzz_sources=() plain_sources=()
for source in "${sources[@]}"; do
  if printf '%s\n' "${main_db[@]}" | grep -qxF "$source"; then
    main_sources+=("$source")
  elif printf '%s\n' "${fuzz_db[@]}" | grep -qxF "$source"; then
    fuzz_sources+=("$source")
  else
    plain_sources+=("$source")
  fi
done
# cppcheck reads one database: both, without the build's generated sources.
python3 - "$build" "$fuzz_build" "$PWD" <<'PY'
import json, sys
build, fuzz_build, root = sys.argv[1:]
keep = [e for tree in (build, fuzz_build)
        for e in json.load(open(tree + "/compile_commands.json"))
        if e["file"].startswith(root + "/") and not e["file"].startswith(root + "/build/")]
json.dump(keep, open(build + "/lint_commands.json", "w"), indent=1)
PY

echo "== clang-tidy over ${#sources[@]} files (${#fuzz_sources[@]} of them as the fuzz build" \
  "compiles them, ${#plain_sources[@]} with plain flags)"
tidy_log=$build/clang-tidy.log
: >"$tidy_log"
tidy_failed=0
# Headers are checked with each file that includes them, so a finding in a
# header repeats; the summary shows each once.
printf '%s\n' "${main_sources[@]}" |
  xargs -P "$jobs" -n 2 clang-tidy-14 -p "$build" --quiet >>"$tidy_log" 2>&1 || tidy_failed=1
if [ "${#fuzz_sources[@]}" -gt 0 ]; then
  printf '%s\n' "${fuzz_sources[@]}" |
    xargs -P "$jobs" -n 1 clang-tidy-14 -p "$fuzz_build" --quiet >>"$tidy_log" 2>&1 || tidy_failed=1
fi
for source in "${plain_sources[@]}"; do
  echo "not compiled by either lint configure, so linted with plain flags: $source"
  case $source in
    *.c) flags=(-std=gnu11) ;;
    *) flags=(-std=c++20) ;;
  esac
  clang-tidy-14 --quiet "$source" -- "${flags[@]}" >>"$tidy_log" 2>&1 || tidy_failed=1
done
if [ "$tidy_failed" -ne 0 ]; then
  finding "clang-tidy: findings (whole output in $tidy_log):"
  grep -E '^[^ ].*: (error|warning): ' "$tidy_log" | sort -u >&2 || tail -n 40 "$tidy_log" >&2
fi

echo "== cppcheck over the same files"
cppcheck_options=(--std=c++20 '--enable=warning,style,performance,portability' --library=posix
  --library=googletest --inline-suppr --suppressions-list=scripts/cppcheck-suppressions.txt
  --error-exitcode=1 --quiet -j "$jobs"
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]')
if ! cppcheck --project="$build/lint_commands.json" "${cppcheck_options[@]}" 2>&1 | sort -u >&2; then
  status=1
fi
for source in "${plain_sources[@]}"; do
  if ! cppcheck "${cppcheck_options[@]}" "$source" 2>&1 | sort -u >&2; then status=1; fi
done

echo "== clang-format over the C and C++ files"
mapfile -t formatted < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if ! format_log=$(clang-format-14 --dry-run -Werror "${formatted[@]}" 2>&1); then
  finding "clang-format: files not formatted as .clang-format says (clang-format-14 -i FILE):"
  grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$format_log" | cut -d: -f1 | sort -u >&2
fi

echo "== shellcheck over every shell script"
mapfile -t scripts < <(git ls-files | while read -r file; do
  case $file in
    *.sh) echo "$file" ;;
    *) [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*[/ ](ba|da)?sh( |$)' && echo "$file" ;;
  esac
done | sort -u)
shellcheck "${scripts[@]}" >&2 || finding "shellcheck: findings in the scripts above"

echo "== includes"
scripts/check_includes.sh || status=1

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
