#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Writes docs/syscalls.md and the manual page's list of refused calls again
# from the filter's table, and compares them with the committed texts: the
# page whole, the list between its two marker lines.
#
# usage: syscall_docs_current.sh TOOL SOURCE_DIR WORK_DIR
set -eu
tool=$1 source_dir=$2 work=$3
status=0

"$tool" >"$work/syscalls.md"
if ! diff -u "$source_dir/docs/syscalls.md" "$work/syscalls.md"; then
  echo "docs/syscalls.md is not what syscall_table_doc writes; run" \
    "build/<preset>/tests/tools/syscall_table_doc >docs/syscalls.md and commit it" >&2
  status=1
fi

page=$source_dir/man/quorlix-linux-sandbox.1.scd
begin='; The list below is written by syscall_table_doc man; not edited by hand.'
end='; End of the written list.'
"$tool" man >"$work/refused.scd"
awk -v begin="$begin" -v end="$end" '
  $0 == end { inside = 0 }
  inside { print }
  $0 == begin { inside = 1; found = 1 }
  END { if (!found) exit 1 }' "$page" >"$work/committed.scd" ||
  { echo "no line '$begin' in $page" >&2; exit 1; }
if ! diff -u "$work/committed.scd" "$work/refused.scd"; then
  echo "the list of refused calls in $page is not what syscall_table_doc man writes;" \
    "put its output between the marker lines and commit it" >&2
  status=1
fi
exit $status
