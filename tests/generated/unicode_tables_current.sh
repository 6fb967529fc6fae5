#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes src/main/unicode_tables.cpp again from the Unicode Character Database
# and compares it with the committed one.
#
# usage: unicode_tables_current.sh PYTHON3 SOURCE_DIR UCD_DIR WORK_DIR
set -eu
python=$1 source_dir=$2 ucd=$3 work=$4

for file in UnicodeData.txt DerivedCoreProperties.txt; do
  [ -f "$ucd/$file" ] || { echo "no $ucd/$file: scripts/setup.sh installs unicode-data" >&2; exit 1; }
done
fresh=$work/unicode_tables.cpp
"$python" "$source_dir/tools/gen_unicode_tables.py" --ucd "$ucd" --output "$fresh" >/dev/null
committed=$source_dir/src/main/unicode_tables.cpp
if ! diff -u "$committed" "$fresh"; then
  echo "src/main/unicode_tables.cpp is not what tools/gen_unicode_tables.py makes from $ucd;" \
    "run it and commit the result" >&2
  exit 1
fi
