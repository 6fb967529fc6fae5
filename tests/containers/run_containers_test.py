#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""How the container matrix judges a row's output: the causes of failure it
must name, on outputs made here (the real runtimes are in the matrix itself)."""

import json
import os
import shutil
import stat
import sys
import tarfile
import tempfile
import unittest
from types import SimpleNamespace
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_containers as rc  # noqa: E402

ROWS = {row.key: row for row in rc.ROWS}
PROBE_OK = 'out={"version":"0.35.0","landlock_abi":7,"supported":true}\\x0a err= status=0 signal=0'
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


class TheImage(unittest.TestCase):
    """The image's tree, made from a guest build of two programs beneath a
    folder closed to others, under a umask that closes every new folder."""

    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        old_umask = os.umask(0o077)
        self.addCleanup(os.umask, old_umask)
        self.guest = self.scratch / "closed" / "guest"
        for name in ("src/main/" + rc.LAUNCHER, "tests/tools/inspect", "tests/kernels/attacker"):
            (self.guest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile("/bin/true", self.guest / name)
            (self.guest / name).chmod(0o755)
        (self.scratch / "closed").chmod(0o700)
        (self.scratch / "cache").mkdir()
        busybox = self.scratch / "cache" / "busybox"
        busybox.write_text("#!/bin/sh\necho busybox sh\n")
        busybox.chmod(0o755)

    def tree(self, launcher_in_image=None):
        args = SimpleNamespace(cache=self.scratch / "cache", guest_build=self.guest,
                               launcher_in_image=launcher_in_image)
        tools = {rc.LAUNCHER: self.guest / "src/main" / rc.LAUNCHER}
        if launcher_in_image:
            stand_in = self.scratch / "stand-in"
            shutil.copyfile("/bin/false", stand_in)
            tools[rc.LAUNCHER] = stand_in
        rootfs = self.scratch / "rootfs"
        rc.build_rootfs(args, tools, rootfs)
        archive = self.scratch / "rootfs.tar"
        rc.write_tar(rootfs, archive)
        with tarfile.open(archive) as tar:
            return {member.name: member for member in tar.getmembers()}

    def test_every_program_of_the_guest_build_sits_at_its_own_path_open_to_all(self):
        members = self.tree()
        inside = str(self.guest / "tests/tools/inspect").lstrip("/")
        self.assertIn(inside, members)
        self.assertIn(str(self.guest / "tests/kernels/attacker").lstrip("/"), members)
        self.assertIn(rc.IMAGE_TOOLS.lstrip("/") + "/" + rc.LAUNCHER, members)
        folder = os.path.dirname(inside)
        while folder:
            # The image's own /tmp (where the scratch folder is) is 01777.
            self.assertEqual(stat.S_IMODE(members[folder].mode) & 0o755, 0o755, folder)
            folder = os.path.dirname(folder)
        self.assertEqual(stat.S_IMODE(members[inside].mode), 0o755)
        self.assertEqual((members[inside].uid, members[inside].gid), (0, 0))
        self.assertEqual(stat.S_IMODE(members["tmp"].mode), 0o1777)

    def test_a_stand_in_launcher_takes_the_launchers_place_at_both_paths(self):
        rootfs = self.scratch / "rootfs"
        self.tree(launcher_in_image="stand-in")
        for path in (rc.IMAGE_TOOLS + "/" + rc.LAUNCHER, str(self.guest / "src/main" / rc.LAUNCHER)):
            with self.subTest(path):
                run = rc.subprocess.run([str(rootfs / path.lstrip("/"))])
                self.assertEqual(run.returncode, 1)  # /bin/false, not /bin/true


class WhatARuntimeSaid(unittest.TestCase):
    def test_the_cause_is_kept_and_the_warnings_dropped(self):
        podman = ('time="2026-12-21T13:23:54Z" level=warning msg="\\"/\\" is not a shared mount"\n'
                  "cannot chdir to /tmp/h/c/build: Permission denied\n"
                  "Error: setting up the process\n")
        self.assertEqual(rc.cause(podman), "cannot chdir to /tmp/h/c/build: Permission denied;"
                                           " Error: setting up the process")
        self.assertEqual(rc.cause("\n"), "(nothing on standard error)")


if __name__ == "__main__":
    unittest.main()
