#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails on any quoted include whose path steps up a folder ("../x.h",
# "a/../b.h"): such a path reaches a header that the build keeps out of the
# includer's sight, past the include roots that decide what each part of
# the tree may see. Every offending line is printed as FILE:LINE: TEXT.
#
# usage: check_includes.sh [ROOT]   (default: the repository)
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"
dirs=
for dir in src tests bench fuzz; do [ -d "$dir" ] && dirs="$dirs $dir"; done
[ -n "$dirs" ] || { echo "check_includes.sh: no src, tests, bench or fuzz in $root" >&2; exit 2; }
# shellcheck disable=SC2086 # the folder names are plain words
found=$(find $dirs -type f \
  \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.in' \) \
  -exec grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?\.\./' {} + 2>/dev/null |
  sort || true)
if [ -n "$found" ]; then
  echo "includes that step out of their folder (use the header's own spelling, as its include root gives it):" >&2
  echo "$found" >&2
  exit 1
fi
