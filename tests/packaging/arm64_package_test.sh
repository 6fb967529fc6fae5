#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# usage: arm64_package_test.sh PACKAGE PACKAGE_AGAIN LINTIAN DPKG_DEB
# The arm64 package, built by the release-arm64 preset in two folders: it
# names arm64 and no dependency, ships an aarch64 launcher that is a static
# position-independent image with its relocations read-only, is lintian
# clean as the amd64 one is, and the two builds are the same bytes.
set -u
package=$1 again=$2 lintian=$3 dpkg_deb=$4
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

[ "$("$dpkg_deb" -f "$package" Architecture)" = arm64 ] || fail "the package does not name arm64"
depends=$("$dpkg_deb" -f "$package" Depends Pre-Depends)
[ -z "$depends" ] || fail "the package depends on: $depends"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dpkg_deb" -x "$package" "$work/root"
launcher=$work/root/usr/bin/quorlix-linux-sandbox
header=$(readelf -hW "$launcher")
echo "$header" | grep -q 'Machine: *AArch64' || fail "the launcher is not an aarch64 program"
echo "$header" | grep -q 'Type: *DYN' || fail "the launcher is not position-independent"
segments=$(readelf -lW "$launcher")
echo "$segments" | grep -q INTERP && fail "the launcher names a dynamic loader"
echo "$segments" | grep -q GNU_RELRO || fail "the launcher has no read-only relocations"
readelf -dW "$launcher" | grep -q 'FLAGS_1.*NOW' || fail "the launcher is not bound now"

# Every tag fails, as for the amd64 package; the package's overrides
# silence the deliberate ones.
out=$("$lintian" --info --display-experimental --pedantic \
  --fail-on=error,warning,info,pedantic,experimental "$package" 2>"$work/lintian.err")
status=$?
[ -z "$out" ] || fail "lintian: $out"
[ "$status" -eq 0 ] || fail "lintian ended with status $status: $(cat "$work/lintian.err")"

if ! cmp -s "$package" "$again"; then
  for what in --contents --info; do
    "$dpkg_deb" "$what" "$package" >"$work/one"
    "$dpkg_deb" "$what" "$again" >"$work/two"
    diff -u "$work/one" "$work/two" >&2
  done
  fail "$package and $again differ"
fi
[ "$failures" -eq 0 ] && echo "the arm64 package: as the amd64 one"
exit "$failures"
