#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How the container matrix judges a row's output: the causes of failure it
must name, on outputs made here (the real runtimes are in the matrix itself)."""

import json
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_containers as rc  # noqa: E402

ROWS = {row.key: row for row in rc.ROWS}
PROBE_OK = 'out={"version":"0.34.1","landlock_abi":7,"supported":true}\\x0a err= status=0 signal=0'
ALLOWED = ("ALLOWED", "out=ALLOWED\\x0a err= status=20 signal=0")
EPERM = ("EPERM", "out=failed with EPERM\\x0a err= status=10 signal=0")
HOST = {
    "probe": ("supported (0)", PROBE_OK),
    "write a file outside": ("EACCES", "out=failed with EACCES\\x0a err= status=10 signal=0"),
    "adjtimex": ALLOWED,  # an attempt the launcher lets through
}


def refused_detail(text):
    return f"out= err={text}\\x0a status=120 signal=0"


def output(checks=None, steps=None, report=(0, ""), seccomp="2", end=True, baseline=None):
    """A row's script output; by default that of a row that confines."""
    checks = HOST if checks is None else checks
    baseline = {} if baseline is None else baseline
    if steps is None:
        steps = {name: (0, "x", 0, "x") if expected == "works" else (0, "", 1, expected)
                 for name, _, expected in rc.STEPS}
    lines = ["qls-container begin", f"qls-container seccomp {seccomp}"]
    lines += [f"check\t{name}\t{short}\t{detail}" for name, (short, detail) in checks.items()]
    lines += [f"baseline\t{name}\t{short}\t{detail}" for name, (short, detail) in baseline.items()]
    lines += ["qls-container checks status 0", f"report\t{report[0]}\t{report[1]}"]
    lines += [f"step\t{name}\t{a}\t{b}\t{c}\t{d}" for name, (a, b, c, d) in steps.items()]
    return "\n".join(lines + (["qls-container end"] if end else [])) + "\n"


def refused_output(row):
    text = rc.refusal_text(row)
    checks = {name: ("not started (120)", refused_detail(text)) for name in HOST}
    checks["probe"] = (("unsupported (120)", "out=... err=" + rc.NO_LANDLOCK) if
                       row.expect == "landlock" else HOST["probe"])
    step = "landlock_query" if row.expect == "landlock" else "filter_install"
    report = (120, json.dumps({"status": 120, "step": step, "errno": row.errno, "message": "m"}))
    steps = {name: (0, "x", 120, text) for name, _, _ in rc.STEPS}
    return output(checks, steps, report)


def judged(row_key, text, host=None):
    outcome = rc.Outcome(ROWS[row_key])
    rc.read_output(outcome, text)
    rc.judge(outcome, HOST if host is None else host)
    return outcome


class JudgingARow(unittest.TestCase):
    def test_rows_as_expected_pass(self):
        for key in ("podman", "nested"):
            with self.subTest(key):
                self.assertEqual(judged(key, output()).failures, [])
        for key in ("podman-without-landlock", "docker-without-landlock", "podman-without-seccomp"):
            with self.subTest(key):
                self.assertEqual(judged(key, refused_output(ROWS[key])).failures, [])

    def test_the_runtime_may_refuse_only_what_the_host_lets_through(self):
        refused = dict(HOST, adjtimex=EPERM)
        outcome = judged("docker", output(refused, baseline={"adjtimex": EPERM}))
        self.assertEqual(outcome.failures, [])
        self.assertEqual(outcome.runtime_answers, {"adjtimex"})
        cases = [
            ("the runtime's refusal not seen without the launcher",
             output(refused, baseline={"adjtimex": ALLOWED}), "check 'adjtimex': EPERM"),
            # Both runs let the write through: the launcher confines nothing.
            ("a refusal of the host's missing, the baseline alike",
             output(dict(HOST, **{"write a file outside": ALLOWED}),
                    baseline={"write a file outside": ALLOWED}),
             "check 'write a file outside': ALLOWED"),
        ]
        for name, text, cause in cases:
            with self.subTest(name):
                failures = judged("docker", text).failures
                self.assertTrue(any(cause in f for f in failures), failures)

    def test_an_attempt_a_container_cannot_set_up_is_not_a_result(self):
        cannot = ("cannot try: unshare: Operation not permitted", "out=cannot try: unshare")
        untried = dict(HOST, **{"write a file outside": cannot})
        outcome = judged("podman", output(untried, baseline={"write a file outside": cannot}))
        self.assertEqual(outcome.failures, [])
        self.assertEqual(outcome.runtime_answers, {"write a file outside"})
        # Without the launcher it can be tried: confined, it is the launcher's.
        outcome = judged("podman", output(untried, baseline={"write a file outside": ALLOWED}))
        self.assertTrue(any("check 'write a file outside': cannot try" in f
                            for f in outcome.failures), outcome.failures)

    def test_each_fault_is_named(self):
        unconfined = dict(HOST, **{"write a file outside": ("ALLOWED", "out=ALLOWED")})
        works_refused = {name: (0, "x", 0, "x") for name, _, _ in rc.STEPS}
        landlock_row = ROWS["docker-without-landlock"]
        # A refusing row whose runs start: the profile lets the calls through.
        started = refused_output(landlock_row).replace(
            "write a file outside\tnot started (120)", "write a file outside\tEACCES")
        wrong_errno = refused_output(landlock_row).replace('"errno": 1', '"errno": 38')
        cases = [
            ("a check that differs from the host", "podman", output(unconfined),
             "check 'write a file outside': ALLOWED (out=ALLOWED), where the host gives EACCES"),
            ("a refusal step that works", "podman", output(steps=works_refused),
             "step 'redirect outside the root': 0 (x), where it must fail with"
             " 'Permission denied'"),
            ("the script stops early", "podman", output(end=False),
             "the row's script did not finish (no 'end' marker"),
            ("no runtime filter", "docker", output(seccomp="0"),
             "the container's processes run with Seccomp: '0'"),
            ("a line on the channel of a run that started", "podman",
             output(report=(0, '{"status":120}')),
             "the run with --report-fd: 0 ('{\"status\":120}'), where the command starts"),
            ("a run started where the profile refuses", landlock_row.key, started,
             "check 'write a file outside': EACCES"),
            ("another errno than the runtime's", landlock_row.key, wrong_errno,
             "where the channel says status 120, step 'landlock_query', errno 1"),
        ]
        for name, key, text, cause in cases:
            with self.subTest(name):
                failures = judged(key, text).failures
                self.assertTrue(any(cause in f for f in failures), failures)

    def test_a_check_the_host_cannot_try_fails_every_row(self):
        host = dict(HOST, **{"UDP send": ("not started (2)", "err=attacker: cannot understand")})
        for key, text in (("podman", output(host)),
                          ("podman-without-seccomp",
                           refused_output(ROWS["podman-without-seccomp"]))):
            with self.subTest(key):
                failures = judged(key, text, host).failures
                self.assertTrue(any("'UDP send' cannot be tried on this machine" in f
                                    for f in failures), failures)


class TheScript(unittest.TestCase):
    def test_every_step_is_run_by_name(self):
        script = rc.checks_script()
        for name, _, _ in rc.STEPS:
            self.assertIn(f"step '{name}' ", script)


if __name__ == "__main__":
    unittest.main()
