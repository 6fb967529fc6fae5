#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Feeds scripts/sum_test_results.sh logs shaped like ctest's output and
# checks the one line it adds up.
#
# usage: sum_test_results_test.sh SCRIPT
set -eu
script=$1
failures=0

# check NAME EXPECTED LOG
check() {
  got=$(printf '%b' "$3" | sh "$script")
  if [ "$got" != "$2" ]; then
    echo "$1: got \"$got\", expected \"$2\"" >&2
    failures=$((failures + 1))
  fi
}

check "no test run" "0 passed, 0 failed, 0 skipped" "== fuzzing\nlint: clean\n"
check "one clean run" "158 passed, 0 failed, 0 skipped" \
  "Test #1: a ... Passed\n100% tests passed, 0 tests failed out of 158\n\nTotal Test time (real) = 7.86 sec\n"
check "a failure" "150 passed, 1 failed, 0 skipped" \
  "99% tests passed, 1 tests failed out of 151\n\nThe following tests FAILED:\n\t120 - AddressSpaceLimit.X (Failed)\n"
check "skipped and disabled tests are not passed" "126 passed, 0 failed, 3 skipped" \
  "100% tests passed, 0 tests failed out of 129\n\nThe following tests did not run:\n\t127 - Install.Man (Skipped)\n\t 12 - Old.One (Disabled)\n\t  3 - Probe.Root (Skipped)\n"
check "a test that could not start counts as failed, not skipped" "9 passed, 1 failed, 0 skipped" \
  "90% tests passed, 1 tests failed out of 10\n\nThe following tests FAILED:\n\t  4 - gone (Not Run)\n"
check "every run of the log adds up" "300 passed, 3 failed, 1 skipped" \
  "100% tests passed, 0 tests failed out of 150\n\t  1 - a (Skipped)\n98% tests passed, 3 tests failed out of 150\n100% tests passed, 0 tests failed out of 4\n"

[ "$failures" -eq 0 ]
