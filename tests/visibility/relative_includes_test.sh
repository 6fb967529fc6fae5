#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The include check of scripts/lint.sh: a quoted include that steps up a
# folder is refused, by file and line, wherever in the path the step is;
# the same header by its own spelling, an angle-bracket include and a
# comment are not; and the tree itself has none.
#
# usage: relative_includes_test.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1 work=$2
check=$source_dir/scripts/check_includes.sh
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/bad/src/main" "$work/bad/tests/run" "$work/good/src/main"
printf '#include "main/run_sequence.h"\n#include "../syscall_filter/filter_compiler.h"\n' \
  >"$work/bad/src/main/run_sequence.cpp"
printf '#include <gtest/gtest.h>\n  #  include "support/../../src/fs_policy/landlock_kernel.h"\n' \
  >"$work/bad/tests/run/sneaky_test.cpp"
printf '#include "syscall_filter/syscall_filter.h"\n#include <../x.h>\n// #include "../y.h" in words\n' \
  >"$work/good/src/main/run_sequence.cpp"

if "$check" "$work/bad" >"$work/bad.out" 2>&1; then
  fail "a tree with relative includes passed"
fi
grep -q '^src/main/run_sequence.cpp:2:#include "../syscall_filter/filter_compiler.h"$' "$work/bad.out" ||
  fail "the include from src/main was not named by file and line"
grep -q '^tests/run/sneaky_test.cpp:2:' "$work/bad.out" ||
  fail "a step up in the middle of the path was not found"
"$check" "$work/good" >"$work/good.out" 2>&1 || { cat "$work/good.out" >&2; fail "a clean tree failed"; }
"$check" "$source_dir" >"$work/tree.out" 2>&1 || { cat "$work/tree.out" >&2; fail "the source tree has relative includes"; }
[ "$failures" -eq 0 ] || { cat "$work/bad.out" >&2; exit 1; }
