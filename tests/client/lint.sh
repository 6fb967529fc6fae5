#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# lint.sh PYTHON PYFLAKES FILE...: compiles each FILE with PYTHON (into a
# scratch folder, not beside the source), then runs PYFLAKES over them all
# unless it is empty or was not found.
set -eu
python=$1 pyflakes=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in "$@"; do
  PYTHONPYCACHEPREFIX=$scratch "$python" -m py_compile "$file"
done
case $pyflakes in
  '' | *-NOTFOUND) echo "pyflakes not found: only compiled" ;;
  *) "$pyflakes" "$@" ;;
esac
