#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Reads the output of a test run (any number of ctest runs, among other
# output) on standard input and prints one line adding them all up:
#
#   N passed, N failed, N skipped
#
# ctest closes each run with "P% tests passed, F tests failed out of T" and
# lists the tests it did not run, each marked (Skipped) or (Disabled); those
# count as skipped, not passed. A run whose output was not kept is not
# counted.
set -eu
awk '
  /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
    failed += $4
    total += $NF
  }
  /^[ \t]*[0-9]+ - .* \((Skipped|Disabled)\)$/ { skipped++ }
  END {
    printf "%d passed, %d failed, %d skipped\n", total - failed - skipped, failed, skipped
  }'
