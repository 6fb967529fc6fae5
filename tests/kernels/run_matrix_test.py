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
    "probe": ("supported (0)", 'out={"version":"0.35.0","landlock_abi":2,"supported":true}\\x0a'),
    "TCP bind": ("ALLOWED", "out=ALLOWED\\x0a err= status=20 signal=0"),
}


def good_log(abi=2, tcp="ALLOWED", lsm="lockdown,capability,landlock,yama"):
    lines = ["SeaBIOS", "Booting from ROM..\x1bc\x1b[?7l\x1b[2Jqls-guest begin",
             f"qls-guest release {RELEASE}", f"qls-guest lsm {lsm}",
             f'check\tprobe\tsupported (0)\tout={{"version":"0.35.0","landlock_abi":{abi},'
             '"supported":true}\\x0a',
             f"check\tTCP bind\t{tcp}\tout={tcp}\\x0a err= status=20 signal=0",
             "qls-guest checks status 0"]
    for name, _ in run_matrix.PROGRAMS:
        lines += [f"qls-guest program /b/tests/{name} start", "\x1b[0;32m[  PASSED  ] \x1b[m5 tests.",
                  f"qls-guest program /b/tests/{name} status 0"]
    return lines + ["qls-guest end", "[    6.5] reboot: Power down"]


class JudgingTheSerialLog(unittest.TestCase):
    # By default the build machine knows every ABI a log reports.
    def judged(self, lines, row="bookworm", expected=None, own_abi=99, cache=None):
        with tempfile.TemporaryDirectory() as work:
            log = Path(work) / "guest.log"
            log.write_bytes("\r\n".join(lines).encode())
            outcome = run_matrix.Outcome(ROWS[row], release=RELEASE, log=log)
            run_matrix.read_log(outcome)
            if cache is None:
                cache = {outcome.abi: CHECKS if expected is None else expected}
            run_matrix.judge(outcome, {}, own_abi, cache)
            return outcome

    def test_a_whole_run_as_expected_passes(self):
        outcome = self.judged(good_log())
        self.assertEqual(outcome.failures, [])
        self.assertEqual(outcome.abi, 2)
        self.assertEqual(outcome.programs["escape_battery_test"], (0, "5 passed"))

    def test_each_fault_is_named(self):
        lines = good_log()
        end = lines.index("qls-guest checks status 0")
        # The escape battery's tally with a second line, as GoogleTest prints skips.
        escape_end = next(i for i, l in enumerate(lines) if "escape_battery_test status" in l)
        with_skips = lines[:escape_end] + ["[  SKIPPED ] 2 tests."] + lines[escape_end:]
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
            ("file-system tests that skip",
             with_skips, "arm64 bookworm",
             "escape_battery_test: 5 passed, 2 skipped, where the guest can make the file systems"),
            ("the checks that could not run",
             [l.replace("checks status 0", "checks status 127") for l in lines], "bookworm",
             "the kernel checks ended with status 127"),
        ]
        for name, log, row, cause in cases:
            with self.subTest(name):
                failures = self.judged(log, row).failures
                self.assertTrue(any(cause in f for f in failures), failures)

    def test_a_guest_above_the_build_machine_is_held_to_what_turns_at_its_abi(self):
        # The build machine (ABI 7) gives the attempts; the probe is asked at
        # the guest's ABI; UDP, which ABI 7 cannot refuse, is judged by the ABI.
        def probe(abi):
            return ("supported (0)",
                    f'out={{"version":"0.35.0","landlock_abi":{abi},"supported":true}}\\x0a')
        udp = {"EACCES": "out=failed with EACCES\\x0a err= status=10 signal=0",
               "ALLOWED": "out=ALLOWED\\x0a err= status=20 signal=0"}
        at_7 = {"probe": probe(7), "TCP bind": ("EACCES", "out=EACCES\\x0a err= status=20 signal=0"),
                "UDP send": ("ALLOWED", udp["ALLOWED"])}
        cache = {7: at_7, 10: {**at_7, "probe": probe(10)}, 9: {**at_7, "probe": probe(9)}}

        def log(abi, udp_short, tcp="EACCES"):
            lines = good_log(abi=abi, tcp=tcp)
            at = lines.index("qls-guest checks status 0")
            return lines[:at] + [f"check\tUDP send\t{udp_short}\t{udp[udp_short]}"] + lines[at:]

        cases = [
            ("ABI 10 refuses", log(10, "EACCES"), "sid", 10, None),
            ("ABI 10 lets it through", log(10, "ALLOWED"), "sid", 10,
             "check 'UDP send': ALLOWED"),
            ("below ABI 10 it is let through", log(9, "ALLOWED"), "sid", 9, None),
            ("below ABI 10 a refusal is no less a fault", log(9, "EACCES"), "sid", 9,
             "check 'UDP send': EACCES"),
            ("another check that differs from the build machine's",
             log(10, "EACCES", tcp="ALLOWED"), "sid", 10, "check 'TCP bind': ALLOWED"),
        ]
        for name, lines, row, abi, cause in cases:
            with self.subTest(name):
                outcome = self.judged(lines, row, own_abi=7, cache=cache)
                self.assertEqual(outcome.abi, abi)
                failures = [f for f in outcome.failures if "reported Landlock ABI" not in f]
                if cause is None:
                    self.assertEqual(failures, [])
                else:
                    self.assertTrue(any(cause in f for f in failures), failures)
        # At or below the build machine's ABI, UDP is held to the emulated detail.
        outcome = self.judged(log(6, "EACCES"), "trixie", own_abi=7,
                              cache={6: at_7 | {"probe": probe(6)}})
        self.assertTrue(any("check 'UDP send': EACCES" in f for f in outcome.failures),
                        outcome.failures)

    def test_each_module_is_reported_as_the_guest_loaded_it(self):
        lines = good_log()
        lines[3:3] = ["qls-guest module loop loaded", "qls-guest module sha256 built in",
                      "qls-guest module crc32c_intel failed: insmod: can't insert"
                      " '/qls/modules/crc32c_intel.ko': No such device",
                      "qls-guest module xfs absent", "qls-guest module btrfs loaded"]
        outcome = self.judged(lines)
        self.assertEqual(outcome.failures, [])
        self.assertEqual(run_matrix.modules_cell(outcome.modules),
                         "2 loaded, 1 built in, crc32c_intel failed (No such device), xfs absent")

    def test_rows_without_landlock_run_only_the_programs_that_need_none(self):
        lines = [l for l in good_log(abi=0, lsm="lockdown,yama")
                 if not any(f"/{name} " in l for name, needs in run_matrix.PROGRAMS
                            if needs == "landlock")]
        outcome = self.judged(lines, "bullseye", {})
        self.assertEqual(outcome.failures, [])
        self.assertEqual(outcome.abi, 0)


if __name__ == "__main__":
    unittest.main()
