#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A packager's first configure: it succeeds without scdoc and says that the
# manual page is left out, cpack in that tree then refuses with the reason,
# a tree with tests shows the left-out tests as skipped in each ctest run,
# and the source date is the last commit's time unless SOURCE_DATE_EPOCH is
# given. scdoc is hidden by mounting an empty file over it in a mount
# namespace of this test's own (root only).
#
# usage: configure_test.sh SOURCE_DIR WORK_DIR CMAKE CPACK
set -eu
source_dir=$1 work=$2 cmake=$3 cpack=$4
scdoc=$(command -v scdoc) || { echo "scdoc is not installed: nothing to hide" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "hiding scdoc needs root" >&2; exit 1; }
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
tree=$work/tree
: >"$work/empty"
# In the namespace: configure a release tree without tests, then cpack in it.
# shellcheck disable=SC2016 # the inner shell expands its own arguments
unshare --mount sh -c '
  mount --bind "$1" "$2" || exit 99
  env -u SOURCE_DATE_EPOCH "$3" -S "$4" -B "$5" -DCMAKE_BUILD_TYPE=Release -DQLS_STATIC=ON \
    -DQLS_BUILD_TESTS=OFF >"$6/configure.log" 2>&1 || exit 98
  cd "$5" && "$7" -G DEB -B "$6/out" >"$6/cpack.log" 2>&1
  echo "$?" >"$6/cpack.status"
  "$3" -S "$4" -B "$6/tests" -DQLS_BUILD_TESTS=ON >"$6/tests-configure.log" 2>&1 || exit 97
  "$(dirname "$3")/ctest" --test-dir "$6/tests" -R "^packaging\." >"$6/ctest.log" 2>&1
' sh "$work/empty" "$scdoc" "$cmake" "$source_dir" "$tree" "$work" "$cpack" ||
  { status=$?; cat "$work/configure.log" 2>/dev/null; echo "configure without scdoc: status $status" >&2; exit 1; }

grep -q "scdoc not found: the manual page is not built" "$work/configure.log" ||
  fail "configure did not say that the manual page is left out"
[ ! -e "$tree/man" ] || fail "a manual page directory exists in $tree"
[ "$(cat "$work/cpack.status")" -ne 0 ] || fail "cpack packaged a tree without the manual page"
tr -s ' \n' '  ' <"$work/cpack.log" | grep -q "the package needs the manual page" ||
  { cat "$work/cpack.log" >&2; fail "cpack did not say that the manual page is missing"; }
! ls "$work/out"/*.deb >/dev/null 2>&1 || fail "a package was written"

# A tree with tests says in every test run that those of the page and the
# package are left out.
grep -q "scdoc not found: the manual page, lintian and package tests are left out" \
  "$work/tests-configure.log" || fail "configure with tests did not warn that they are left out"
grep -Eq "left_out_scdoc_not_found.*\(Skipped\)" "$work/ctest.log" ||
  { cat "$work/ctest.log" >&2; fail "ctest did not list the left-out tests as skipped"; }

# The source date: the last commit's time, or what the environment gives.
if commit_time=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
  [ "$(cat "$tree/source_date_epoch.txt")" = "$commit_time" ] ||
    fail "source date $(cat "$tree/source_date_epoch.txt"), not the last commit's $commit_time"
fi
SOURCE_DATE_EPOCH=1234567890 "$cmake" "$tree" >/dev/null 2>&1 || fail "configure again"
[ "$(cat "$tree/source_date_epoch.txt")" = 1234567890 ] ||
  fail "SOURCE_DATE_EPOCH=1234567890 gave the source date $(cat "$tree/source_date_epoch.txt")"

[ "$failures" -eq 0 ]
