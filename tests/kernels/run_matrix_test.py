#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How the kernel matrix judges a guest's serial log: the causes of failure
it must name, on logs made here (the real guests are in the matrix itself)."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_matrix  # noqa: E402

ROWS = {row.name: row for row in run_matrix.ROWS}
RELEASE = "6.1.0-50-amd64"
CHECKS = {
    "probe": ("supported (0)", 'out={"version":"0.34.1","landlock_abi":2,"supported":true}\\x0a'),
    "TCP bind": ("ALLOWED", "out=ALLOWED\\x0a err= status=20 signal=0"),
}


def good_log(abi=2, tcp="ALLOWED", lsm="lockdown,capability,landlock,yama"):
    lines = ["SeaBIOS", "Booting from ROM..\x1bc\x1b[?7l\x1b[2Jqls-guest begin",
             f"qls-guest release {RELEASE}", f"qls-guest lsm {lsm}",
             f'check\tprobe\tsupported (0)\tout={{"version":"0.34.1","landlock_abi":{abi},'
             '"supported":true}\\x0a',
             f"check\tTCP bind\t{tcp}\tout={tcp}\\x0a err= status=20 signal=0",
             "qls-guest checks status 0"]
    for name, _ in run_matrix.PROGRAMS:
        lines += [f"qls-guest program /b/tests/{name} start", "\x1b[0;32m[  PASSED  ] \x1b[m5 tests.",
                  f"qls-guest program /b/tests/{name} status 0"]
    return lines + ["qls-guest end", "[    6.5] reboot: Power down"]


class JudgingTheSerialLog(unittest.TestCase):
    def judged(self, lines, row="bookworm", expected=None):
        with tempfile.TemporaryDirectory() as work:
            log = Path(work) / "guest.log"
            log.write_bytes("\r\n".join(lines).encode())
            outcome = run_matrix.Outcome(ROWS[row], release=RELEASE, log=log)
            run_matrix.read_log(outcome)
            run_matrix.judge(outcome, {}, {outcome.abi: CHECKS if expected is None else expected})
            return outcome

    def test_a_whole_run_as_expected_passes(self):
        outcome = self.judged(good_log())
        self.assertEqual(outcome.failures, [])
        self.assertEqual(outcome.abi, 2)
        self.assertEqual(outcome.programs["escape_battery_test"], (0, "5 passed"))

    def test_each_fault_is_named(self):
        lines = good_log()
        end = lines.index("qls-guest checks status 0")
        cases = [
            ("log that ends early", lines[:end + 1], "bookworm",
             "the serial log ends before the guest finished (no 'end' marker"),
            ("panic", lines[:3] + ["[ 1.2] Kernel panic - not syncing: Attempted to kill init!"],
             "bookworm", "the kernel panicked: [ 1.2] Kernel panic"),
            ("emulation failure", lines[:2] + ["KVM internal error. Suberror: 1", "emulation failure"],
             "bookworm", "the virtual machine stopped: KVM internal error"),
            ("no probe report", lines[:4] + lines[-2:], "bookworm", "no probe report"),
            ("another kernel", [l.replace(RELEASE, "6.1.0-9-amd64") for l in lines], "bookworm",
             "the guest runs '6.1.0-9-amd64'"),
            ("wrong ABI", good_log(abi=6), "bookworm",
             "reported Landlock ABI 6, where ABI 2 was expected"),
            ("sid below ABI 10", good_log(abi=9), "sid", "reported Landlock ABI 9"),
            ("a check that differs", good_log(tcp="EACCES"), "bookworm",
             "check 'TCP bind': EACCES"),
            ("a program that fails", [l.replace("probe_test status 0", "probe_test status 1")
                                      for l in lines], "bookworm", "probe_test: failed (status 1"),
            ("a program that never ends", [l for l in lines if "probe_test status" not in l],
             "bookworm", "probe_test: did not finish"),
            ("Landlock still active", good_log(abi=0), "trixie, lsm= without landlock",
             "Landlock is still among the active modules"),
            ("the checks that could not run",
             [l.replace("checks status 0", "checks status 127") for l in lines], "bookworm",
             "the kernel checks ended with status 127"),
        ]
        for name, log, row, cause in cases:
            with self.subTest(name):
                failures = self.judged(log, row).failures
                self.assertTrue(any(cause in f for f in failures), failures)

    def test_rows_without_landlock_run_only_the_programs_that_need_none(self):
        lines = [l for l in good_log(abi=0, lsm="lockdown,yama")
                 if not any(f"/{name} " in l for name, needs in run_matrix.PROGRAMS
                            if needs == "landlock")]
        outcome = self.judged(lines, "bullseye", {})
        self.assertEqual(outcome.failures, [])
        self.assertEqual(outcome.abi, 0)


if __name__ == "__main__":
    unittest.main()
