# SPDX-License-Identifier: Apache-2.0
"""The client library against the real launcher.

Every run made through the library carries a mark in its environment, and
after each run() the whole of /proc is searched for a process with that
mark: none may be left, whatever the command started. A baseline shows that
the search finds what the documented process-group kill leaves behind.

    QLS_LAUNCHER        the launcher under test (the release build)
    QLS_NO_CONFINEMENT  a stand-in launcher that confines nothing
    QLS_ABI_EMULATOR    the tool that presents another Landlock ABI
    QLS_PROBE_SCHEMA    docs/probe.schema.json
    PYTHONPATH          where quorlix_linux_sandbox is

With --as-nobody (as root) the same tests run as the user nobody, from
copies of all of them staged in a folder nobody can read and not write.
"""

import errno
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import quorlix_linux_sandbox as sandbox

LAUNCHER = os.environ.get("QLS_LAUNCHER", "")
NO_CONFINEMENT = os.environ.get("QLS_NO_CONFINEMENT", "")
ABI_EMULATOR = os.environ.get("QLS_ABI_EMULATOR", "")
PROBE_SCHEMA = os.environ.get("QLS_PROBE_SCHEMA", "")
PACKAGE_DIR = os.path.dirname(os.path.abspath(sandbox.__file__))
MODULE_DIR = os.path.dirname(PACKAGE_DIR)
MARK = "QLS_CLIENT_TEST_MARK"
NO_LANDLOCK_REASON = (
    "this kernel has no Landlock \u2014 absent before Linux 5.13, or disabled "
    "at boot (`lsm=` without `landlock`); bubblewrap is the fallback")
# What a returning run() may take beyond what its command needs: the
# supervisor's start and the sweep; and beyond time_limit + kill_grace.
SLACK = 1.0


def marked_processes(mark):
    """The ids of living processes whose environment holds the mark."""
    needle = f"\0{MARK}={mark}\0".encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as environ:
                if needle in b"\0" + environ.read():
                    found.append(int(name))
        except OSError:
            continue
    return found


def read_text(path):
    try:
        with open(path, encoding="utf-8") as text:
            return text.read()
    except FileNotFoundError:
        return ""


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as words:
            return words.read()
    except OSError:
        return b""


def kill_marked(mark):
    for pid in marked_processes(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def python_command(script):
    """A command that runs `script` with this module importable."""
    return [sys.executable, "-c", script]


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="qls-client-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.ws = self.folder("ws")

    def folder(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path)
        return path

    def environment(self, mark, **extra):
        env = dict(os.environ, LC_ALL="C", PYTHONPATH=MODULE_DIR)
        env[MARK] = mark
        env.update(extra)
        return env

    def run_marked(self, argv, **options):
        """run() with a fresh mark; fails if any marked process outlives it."""
        mark = uuid.uuid4().hex
        options.setdefault("mode", "workspace-write")
        if options["mode"] == "workspace-write":
            options.setdefault("roots", [self.ws])
            options.setdefault("cwd", self.ws)
        options.setdefault("time_limit", 30)
        options.setdefault("output_limit", 1 << 16)
        options["env"] = self.environment(mark, **options.pop("extra_env", {}))
        try:
            return sandbox.run(argv, launcher=LAUNCHER, **options)
        finally:
            left = marked_processes(mark)
            kill_marked(mark)
            self.assertEqual(left, [], f"alive after run() of {argv!r}")

    def launcher_failure(self, argv, **options):
        """The LauncherError that run_marked() raises, and its failure."""
        with self.assertRaises(sandbox.LauncherError) as raised:
            self.run_marked(argv, **options)
        self.assertEqual(raised.exception.result.launcher_failure,
                         raised.exception.failure)
        return raised.exception.failure


class Lifetime(Case):
    """Whatever the command starts ends before run() returns."""

    def test_every_descendant_is_gone_when_run_returns(self):
        # (name, shell command, time limit, expected status, timed out,
        #  most seconds run() may take)
        cases = [
            ("a descendant in its own session, streams closed",
             "setsid sleep 304 >/dev/null 2>&1 </dev/null & echo started",
             30, 0, False, SLACK),
            ("a descendant in its own session holding the output pipe",
             "setsid sleep 300 & echo started", 30, 0, False, SLACK),
            ("a daemon made by a double fork",
             "( (setsid sleep 300 &) & ); echo started", 30, 0, False, SLACK),
            ("a background job in the command's own group",
             "sleep 300 & echo started", 30, 0, False, SLACK),
            ("setsid sleep 20 under a 2 s limit returns at once",
             "setsid sleep 20 & echo started", 2, 0, False, SLACK),
            ("a command that outlives its limit",
             "echo started; sleep 300", 1, -signal.SIGTERM, True, 2 + SLACK),
            ("a command that ignores SIGTERM, with a descendant",
             "trap '' TERM; setsid sleep 300 & echo started; sleep 300",
             1, -signal.SIGKILL, True, 2 + SLACK),
        ]
        for name, command, limit, status, timed_out, most in cases:
            with self.subTest(name):
                started = time.monotonic()
                result = self.run_marked(["sh", "-c", command],
                                         time_limit=limit, kill_grace=1)
                took = time.monotonic() - started
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.timed_out, timed_out)
                self.assertEqual(result.stdout, b"started\n")
                self.assertIsNone(result.launcher_failure)
                self.assertLess(took, most)
                self.assertEqual(result.leftovers > 0, "&" in command)

    def test_a_late_writer_never_writes(self):
        result = self.run_marked(
            ["sh", "-c", "setsid sh -c 'sleep 2; echo late > late.txt' & "
             "echo started"])
        self.assertEqual((result.returncode, result.stdout), (0, b"started\n"))
        time.sleep(3)
        self.assertFalse(os.path.exists(os.path.join(self.ws, "late.txt")))

    def test_a_command_that_never_reads_its_input_is_given_none(self):
        cases = [
            ("reads to the end", ["cat"], b""),
            ("never reads", ["sh", "-c", "sleep 0.2; echo done"], b"done\n"),
            ("asks whether input is a terminal", ["sh", "-c",
             "test -t 0 && echo terminal || echo not"], b"not\n"),
        ]
        for name, argv, out in cases:
            with self.subTest(name):
                result = self.run_marked(argv, time_limit=10)
                self.assertEqual((result.returncode, result.stdout), (0, out))
                self.assertLess(result.elapsed, 5)

    def test_the_command_runs_in_a_session_of_its_own(self):
        result = self.run_marked(["cat", "/proc/self/stat"])
        fields = result.stdout.rpartition(b")")[2].split()
        pid, session = int(result.stdout.split()[0]), int(fields[3])
        self.assertEqual(session, pid)
        self.assertNotEqual(session, os.getsid(0))

    def test_the_command_holds_its_three_streams_and_nothing_else(self):
        # Neither the report pipe nor the supervisor's own: a command that
        # could write the supervisor's answer could forge its status.
        result = self.run_marked(["sh", "-c", "ls /proc/$$/fd"])
        self.assertEqual(result.stdout, b"0\n1\n2\n")

    def test_a_caller_that_dies_takes_its_runs_with_it(self):
        mark = uuid.uuid4().hex
        script = (
            "import quorlix_linux_sandbox as s, sys\n"
            "s.run(['sh', '-c', 'setsid sleep 300 & sleep 300'],"
            " mode='workspace-write', time_limit=300, output_limit=100,"
            " launcher=sys.argv[1], scratch_parent=sys.argv[2])\n")
        parent = self.folder("scratch-parent")
        caller = subprocess.Popen(python_command(script) + [LAUNCHER, parent],
                                  env=self.environment(mark))
        try:
            deadline = time.monotonic() + 10
            while len(marked_processes(mark)) < 4:  # caller, supervisor, two sleeps
                self.assertLess(time.monotonic(), deadline, "never started")
                time.sleep(0.05)
            caller.kill()
            caller.wait()
            deadline = time.monotonic() + 3
            while marked_processes(mark) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(marked_processes(mark), [])
            # The supervisor removed the scratch root and the cgroups
            # before it ended.
            self.assertEqual(os.listdir(parent), [])
            self.assertEqual(run_cgroups(caller.pid), [])
        finally:
            caller.kill()
            kill_marked(mark)

    def test_a_caller_that_ignores_sigchld_and_blocks_sigterm(self):
        # Both pass to the caller's children; neither may reach the
        # supervisor or the command.
        mark = uuid.uuid4().hex
        script = (
            "import json, signal, sys, quorlix_linux_sandbox as s\n"
            "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
            "signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])\n"
            "r = s.run(['sh', '-c', 'setsid sleep 300 & sleep 300'],"
            " mode='read-only', time_limit=1, output_limit=100,"
            " launcher=sys.argv[1])\n"
            "print(json.dumps([r.returncode, r.timed_out, r.elapsed]))\n")
        try:
            done = subprocess.run(python_command(script) + [LAUNCHER],
                                  env=self.environment(mark),
                                  stdout=subprocess.PIPE, check=True)
            status, timed_out, elapsed = json.loads(done.stdout)
            self.assertEqual((status, timed_out), (-signal.SIGTERM, True))
            self.assertLess(elapsed, 1 + SLACK)
            self.assertEqual(marked_processes(mark), [])
        finally:
            kill_marked(mark)

    def test_baseline_a_group_kill_leaves_a_setsid_descendant_alive(self):
        # What the search above would find without the supervisor.
        mark = uuid.uuid4().hex
        process = subprocess.Popen(
            [LAUNCHER, "--mode", "read-only", "--", "sh", "-c",
             "setsid sleep 304 >/dev/null 2>&1 </dev/null & echo started"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            start_new_session=True, env=self.environment(mark))
        try:
            self.assertEqual(process.stdout.read(), b"started\n")
            process.wait()
            # Once sleep runs, setsid has taken it out of the group.
            deadline = time.monotonic() + 5
            while not any(command_line(pid) == b"sleep\0" b"304\0"
                          for pid in marked_processes(mark)):
                self.assertLess(time.monotonic(), deadline, "no sleep 304")
                time.sleep(0.01)
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.assertEqual(len(marked_processes(mark)), 1)
        finally:
            process.stdout.close()
            kill_marked(mark)

    def test_a_pipe_held_outside_the_run_does_not_hold_run_up(self):
        # A process outside the run (here this one, through /proc; a
        # command could hand its pipe to a daemon over a unix socket)
        # keeps the output pipe open after every process of the run is gone.
        # (name, command, options, most seconds run() may take)
        cases = [
            ("the command ends", "echo $$ > pid; sleep 1", {},
             1 + sandbox.DRAIN_SECONDS + SLACK),
            ("the time limit ends it",
             "trap '' TERM; echo $$ > pid; sleep 300",
             {"time_limit": 1, "kill_grace": 0.5}, 1 + 0.5 + 1),
        ]
        for name, command, options, most in cases:
            with self.subTest(name):
                pid_file = os.path.join(self.ws, "pid")
                outcome = {}
                started = time.monotonic()
                runner = threading.Thread(target=lambda: outcome.update(
                    result=self.run_marked(["sh", "-c", command], **options)))
                runner.start()
                deadline = time.monotonic() + 10
                while not read_text(pid_file).endswith("\n"):
                    self.assertLess(time.monotonic(), deadline, "never started")
                    time.sleep(0.01)
                held = os.open(f"/proc/{int(read_text(pid_file))}/fd/1",
                               os.O_WRONLY)
                os.unlink(pid_file)
                try:
                    runner.join(most + 1)
                    took = time.monotonic() - started
                    self.assertFalse(runner.is_alive())
                    self.assertLess(took, most)
                    self.assertIn("result", outcome)
                finally:
                    os.close(held)
                    runner.join()

    # Each of the parallel runs leaves a daemon and outlives a 2 s limit.
    PARALLEL = ("setsid sleep 300 & echo $0 > \"$TMPDIR/n\"; "
                "cat \"$TMPDIR/n\"; sleep 300")

    def test_fifty_runs_at_once_from_threads_each_bounded(self):
        results = {}

        def one(number):
            results[number] = self.run_marked(
                ["sh", "-c", self.PARALLEL, str(number)], roots=(),
                time_limit=2, kill_grace=1)

        threads = [threading.Thread(target=one, args=(n,)) for n in range(50)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(sorted(results), list(range(50)))
        for number, result in results.items():
            self.assertEqual((result.returncode, result.stdout,
                              result.timed_out),
                             (-signal.SIGTERM, f"{number}\n".encode(), True))
            self.assertLess(result.elapsed, 2 + 1 + SLACK)

    def test_fifty_runs_at_once_from_processes_each_bounded(self):
        mark = uuid.uuid4().hex
        script = (
            "import json, sys, quorlix_linux_sandbox as s\n"
            "r = s.run(['sh', '-c', sys.argv[2], sys.argv[3]],"
            " mode='workspace-write', time_limit=2, kill_grace=1,"
            " launcher=sys.argv[1])\n"
            "print(json.dumps([r.returncode, r.stdout.decode(), r.elapsed]))\n")
        callers = [subprocess.Popen(
            python_command(script) + [LAUNCHER, self.PARALLEL, str(n)],
            env=self.environment(mark), stdout=subprocess.PIPE)
            for n in range(50)]
        try:
            for number, caller in enumerate(callers):
                out, _ = caller.communicate(timeout=60)
                status, text, elapsed = json.loads(out)
                self.assertEqual((status, text),
                                 (-signal.SIGTERM, f"{number}\n"))
                self.assertLess(elapsed, 2 + 1 + SLACK)
            self.assertEqual(marked_processes(mark), [])
        finally:
            for caller in callers:
                caller.kill()
                caller.wait()
            kill_marked(mark)


_containment_here = []


def containment_here():
    """How runs end here: "cgroup" (this process may make one) or "sweep"."""
    if not _containment_here:
        _containment_here.append(sandbox.run(
            ["true"], mode="read-only", launcher=LAUNCHER,
            time_limit=10).containment)
    return _containment_here[0]


def run_cgroups(pid):
    """The cgroups of runs made by process `pid` that are still there."""
    from quorlix_linux_sandbox import _containment as containment
    with open("/proc/self/mountinfo") as mounts:
        v2, v1 = containment.parse_mountinfo(mounts.read())
    with open("/proc/self/cgroup") as own:
        path, paths = containment.parse_proc_cgroup(own.read())
    parents = [os.path.join(v1[name], paths[name].lstrip("/"))
               for name in v1 if name in paths]
    if v2 is not None and path is not None:
        parents.append(os.path.join(v2, path.lstrip("/")))
    return [os.path.join(parent, name) for parent in parents
            if os.path.isdir(parent) for name in os.listdir(parent)
            if name.startswith(f"qls-run-{pid}-")]


CHASER = ("import os\nwhile True:\n    if os.fork():\n        os._exit(0)\n")
FORK_BOMB = "b(){ b|b & }; b; sleep 300"


class Bounds(Case):
    """run() returns within time_limit + kill_grace + 1 s whatever the
    command does, and everything it started is gone by then."""

    def pids_bounded(self, command):
        """`command` under a pids limit: the run's cgroup's where it has
        one, else the shell's process limit (which binds no root)."""
        if containment_here() == "cgroup":
            return ["bash", "-c", command], {"pids_limit": 256}
        if os.geteuid() == 0:
            self.skipTest("root without a cgroup: no limit would hold")
        return ["bash", "-c", "ulimit -u 256; " + command], {}

    def test_no_command_outlives_its_bound(self):
        signals = "signals" in sandbox.probe(LAUNCHER).scopes
        bomb, bomb_options = self.pids_bounded(FORK_BOMB)
        chaser, chaser_options = self.pids_bounded(
            f"'{sys.executable}' -c '{CHASER}' & sleep 0.3")
        # (name, argv, time limit, options, status or exception, timed out,
        #  most seconds, needs)
        cases = [
            ("a fork-and-exit chaser inside a pids limit", chaser, 5,
             chaser_options, 0, False, 0.3 + SLACK, None),
            ("a fork bomb inside a pids limit", bomb, 3, bomb_options,
             -signal.SIGTERM, True, 3 + 1 + SLACK, None),
            ("a command that tries to kill its supervisor",
             ["sh", "-c", "kill -9 $PPID 2>/dev/null; echo $?"], 5, {}, 0,
             False, SLACK, signals or "no signal scope in this kernel"),
            ("a command that kills its supervisor, leaving a daemon",
             ["sh", "-c", "setsid sleep 300 & sleep 0.2; kill -9 $PPID; "
              "sleep 300"], 5, {"scopes": ()}, sandbox.SupervisorError, None,
             0.2 + SLACK, containment_here() == "cgroup"
             or "without a cgroup a daemon outlives a killed supervisor"),
        ]
        for name, argv, limit, options, status, timed_out, most, needs in cases:
            with self.subTest(name):
                if needs is not None and needs is not True:
                    self.skipTest(needs)
                started = time.monotonic()
                if isinstance(status, type):
                    with self.assertRaises(status) as raised:
                        self.run_marked(argv, time_limit=limit, kill_grace=1,
                                        **options)
                    self.assertEqual(str(raised.exception),
                                     "the supervisor ended with status -9 "
                                     "before it answered; the run was killed")
                else:
                    result = self.run_marked(argv, time_limit=limit,
                                             kill_grace=1, **options)
                    self.assertEqual((result.returncode, result.timed_out),
                                     (status, timed_out), result.stderr)
                took = time.monotonic() - started
                self.assertLess(took, min(most, limit + 1 + SLACK))

    def test_the_supervisor_cannot_be_signalled_by_default(self):
        if "signals" not in sandbox.probe(LAUNCHER).scopes:
            self.skipTest("no signal scope in this kernel")
        cases = [("by default", {}, b"1\n"), ("with no scope", {"scopes": ()},
                                            b"0\n")]
        for name, options, out in cases:
            with self.subTest(name):
                result = self.run_marked(
                    ["sh", "-c", "kill -0 $PPID 2>/dev/null; echo $?"],
                    **options)
                self.assertEqual(result.stdout, out)

    def test_the_result_says_what_outlived_the_command(self):
        cases = [
            ("nothing", "true", 0, False),
            # (given the time to make its redirections, which it does
            # holding the pipes)
            ("a daemon with its own streams",
             "setsid sleep 304 >/dev/null 2>&1 </dev/null & sleep 0.3", 1,
             False),
            ("a daemon holding the output", "setsid sleep 300 &", 1, True),
            ("two background jobs", "sleep 300 & sleep 300 &", 2, True),
        ]
        for name, command, leftovers, cut in cases:
            with self.subTest(name):
                result = self.run_marked(["sh", "-c", command])
                self.assertEqual((result.returncode, result.leftovers,
                                  result.output_cut), (0, leftovers, cut))

    def test_a_delegated_subtree_gives_an_unprivileged_caller_a_cgroup(self):
        # The cgroup v2 of a caller that is not root, made beneath a
        # subtree delegated to it (its folder and cgroup.procs its own), as
        # a service manager delegates a user's slice.
        if os.geteuid() != 0 or containment_here() != "cgroup":
            self.skipTest("needs root and a cgroup v2 to delegate from")
        if shutil.which("setpriv") is None:
            self.skipTest("no setpriv")
        from quorlix_linux_sandbox import _containment as containment
        with open("/proc/self/mountinfo") as mounts:
            v2, _ = containment.parse_mountinfo(mounts.read())
        with open("/proc/self/cgroup") as own:
            path, _ = containment.parse_proc_cgroup(own.read())
        delegated = os.path.join(v2, path.lstrip("/"),
                                 f"qls-delegated-{uuid.uuid4().hex[:8]}")
        os.mkdir(delegated)
        self.addCleanup(containment.remove_cgroups, [delegated])
        for name in ("", "cgroup.procs", "cgroup.threads",
                     "cgroup.subtree_control"):
            os.chown(os.path.join(delegated, name), 65534, 65534)
        os.chmod(self.dir, 0o755)
        package = os.path.join(self.dir, "python", "quorlix_linux_sandbox")
        shutil.copytree(PACKAGE_DIR, package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        launcher = os.path.join(self.dir, "launcher")
        shutil.copy(LAUNCHER, launcher)
        for folder in (self.dir + "/python", package):
            os.chmod(folder, 0o755)
        script = (
            "import sys, quorlix_linux_sandbox as s\n"
            "r = s.run(['sh', '-c', 'setsid sleep 300 & echo started'],"
            " mode='read-only', time_limit=10, launcher=sys.argv[1])\n"
            "print(r.containment, r.leftovers, r.stdout.decode().strip())\n")
        mark = uuid.uuid4().hex
        try:
            done = subprocess.run(
                ["sh", "-c", "echo $$ > \"$0/cgroup.procs\" && exec setpriv"
                 " --reuid=65534 --regid=65534 --clear-groups \"$@\"",
                 delegated, sys.executable, "-c", script, launcher],
                env=dict(self.environment(mark),
                         PYTHONPATH=os.path.join(self.dir, "python")),
                stdout=subprocess.PIPE, check=True, cwd="/")
            self.assertEqual(done.stdout, b"cgroup 1 started\n")
            self.assertEqual(marked_processes(mark), [])
            self.assertEqual([name for name in os.listdir(delegated)
                              if name.startswith("qls-run-")], [])
        finally:
            kill_marked(mark)

    def test_limits_hold_in_the_runs_cgroup(self):
        if containment_here() != "cgroup":
            with self.assertRaises(sandbox.LimitUnavailable):
                self.run_marked(["true"], pids_limit=10)
            return
        forks = "for i in 1 2 3 4 5 6 7 8; do sleep 1 & done 2>&1; wait"
        grow = [sys.executable, "-c", "b = bytearray(256 << 20); print('ok')"]
        # (name, argv, options, whether it may do what it asks)
        cases = [
            ("eight children", ["sh", "-c", forks], {}, True),
            ("eight children, four pids", ["sh", "-c", forks],
             {"pids_limit": 4}, False),
            ("256 MB", grow, {}, True),
            ("256 MB in 64 MB", grow, {"memory_limit": 64 << 20}, False),
        ]
        for name, argv, options, allowed in cases:
            with self.subTest(name):
                result = self.run_marked(argv, **options)
                self.assertEqual(result.returncode == 0 and not result.stderr,
                                 allowed, result.stderr)
        # A second of busy wall time: the CPU time it got, without a limit
        # and in a twentieth of a CPU. A loaded machine (the kernel matrix
        # runs beside this) may give the unlimited spin well under a CPU, so
        # it has three tries to show it can use far more than the limit.
        spin = [sys.executable, "-c", "import os, time\nend = time.monotonic()"
                " + 1\nwhile time.monotonic() < end: pass\n"
                "print(sum(os.times()[:2]))"]
        for name, options, least, most, tries in (
                ("no CPU limit", {}, 0.3, 2, 3),
                ("a twentieth of a CPU", {"cpu_limit": 0.05}, 0, 0.15, 1)):
            with self.subTest(name):
                used = []
                while len(used) < tries and not (used and used[-1] >= least):
                    used.append(float(self.run_marked(spin, **options).stdout))
                self.assertTrue(least <= used[-1] <= most, used)


class CallerErrors(Case):
    """What the caller got wrong is raised before anything starts, as
    subprocess raises it."""

    def test_the_callers_mistakes_are_raised_before_the_launcher_starts(self):
        locked = self.folder("locked")
        os.chmod(locked, 0o600)
        self.addCleanup(os.chmod, locked, 0o700)
        a_file = os.path.join(self.dir, "file")
        open(a_file, "w").close()
        huge = "x" * (1 << 20)
        # (name, argv, options, exception, errno)
        cases = [
            ("a str", "make test", {}, TypeError, None),
            ("bytes", b"make test", {}, TypeError, None),
            ("an empty argv", [], {}, ValueError, None),
            ("a 1 MB argument", ["echo", huge], {}, OSError, errno.E2BIG),
            ("a 1 MB variable", ["true"], {"extra_env": {"BIG": huge}},
             OSError, errno.E2BIG),
            ("a missing working folder", ["true"],
             {"cwd": self.dir + "/missing"}, FileNotFoundError, errno.ENOENT),
            ("a file as working folder", ["true"], {"cwd": a_file},
             NotADirectoryError, errno.ENOTDIR),
            ("a working folder it cannot enter", ["true"], {"cwd": locked},
             PermissionError, errno.EACCES),
            ("stderr to a pipe of its own", ["true"],
             {"stderr": subprocess.PIPE}, ValueError, None),
            ("a relative path to hide", ["true"], {"hide": ["secret"]},
             ValueError, None),
            ("a zero time limit", ["true"], {"time_limit": 0}, ValueError,
             None),
        ]
        for name, argv, options, exception, number in cases:
            with self.subTest(name):
                if number == errno.EACCES and os.geteuid() == 0:
                    self.skipTest("root enters every folder")
                with self.assertRaises(exception) as raised:
                    self.run_marked(argv, **options)
                if number is not None:
                    self.assertEqual(raised.exception.errno, number)


class Conventions(Case):
    """The result and the options a subprocess user expects."""

    def test_input_streams_text_and_the_result(self):
        order = ["sh", "-c", "echo a; echo b >&2; echo c"]
        # (name, argv, options, stdout, stderr)
        cases = [
            ("input bytes", ["cat"], {"input": b"in\xff"}, b"in\xff", b""),
            ("input text", ["cat"], {"input": "\u00e9", "text": True},
             "\u00e9", ""),
            ("one ordered stream", order, {"stderr": sandbox.STDOUT},
             b"a\nb\nc\n", None),
            ("an encoding", ["printf", "\\351"], {"encoding": "latin-1"},
             "\u00e9", ""),
            ("errors replaced", ["printf", "\\377"], {"errors": "replace"},
             "\ufffd", ""),
            ("no output limit", ["head", "-c", "20000000", "/dev/zero"],
             {"output_limit": None}, b"\0" * 20000000, b""),
            ("no time limit", ["echo", "done"], {"time_limit": None},
             b"done\n", b""),
        ]
        for name, argv, options, out, err in cases:
            with self.subTest(name):
                result = self.run_marked(argv, **options)
                self.assertEqual((result.returncode, result.stdout,
                                  result.stderr), (0, out, err))
                self.assertEqual(result.args, argv)
                self.assertFalse(result.truncated)

    def test_check_raises_on_the_commands_failure(self):
        cases = [("a status", ["sh", "-c", "exit 3"], {}, 3),
                 ("the time limit", ["sleep", "30"], {"time_limit": 0.5},
                  -signal.SIGTERM)]
        for name, argv, options, status in cases:
            with self.subTest(name):
                with self.assertRaises(sandbox.CommandFailed) as raised:
                    self.run_marked(argv, check=True, **options)
                self.assertIsInstance(raised.exception,
                                      subprocess.CalledProcessError)
                self.assertEqual((raised.exception.returncode,
                                  raised.exception.cmd), (status, argv))
        self.assertEqual(self.run_marked(["true"], check=True).returncode, 0)

    def test_output_is_handed_over_as_it_comes(self):
        chunks = []
        result = self.run_marked(
            ["sh", "-c", "echo one; sleep 0.3; echo two >&2"],
            on_output=lambda name, data: chunks.append(
                (name, data, time.monotonic())))
        self.assertEqual([(name, data) for name, data, _ in chunks],
                         [("stdout", b"one\n"), ("stderr", b"two\n")])
        self.assertGreater(chunks[1][2] - chunks[0][2], 0.2)
        self.assertEqual((result.stdout, result.stderr), (b"one\n", b"two\n"))

    def test_runs_awaited_together(self):
        # More at once than a default executor has threads.
        import asyncio

        async def together():
            return await asyncio.gather(*(sandbox.run_async(
                ["sh", "-c", f"sleep 1; echo {n}"], mode="read-only",
                time_limit=10, launcher=LAUNCHER) for n in range(40)))

        started = time.monotonic()
        results = asyncio.run(together())
        self.assertLess(time.monotonic() - started, 1 + SLACK)
        self.assertEqual([r.stdout for r in results],
                         [f"{n}\n".encode() for n in range(40)])

    def test_a_cancelled_await_ends_the_run(self):
        import asyncio
        mark = uuid.uuid4().hex

        async def cancelled():
            task = asyncio.ensure_future(sandbox.run_async(
                ["sh", "-c", "setsid sleep 300 & sleep 300"],
                mode="read-only", launcher=LAUNCHER,
                env=self.environment(mark)))
            deadline = time.monotonic() + 10
            while len(marked_processes(mark)) < 2:
                self.assertLess(time.monotonic(), deadline, "never started")
                await asyncio.sleep(0.02)
            task.cancel()
            started = time.monotonic()
            with self.assertRaises(asyncio.CancelledError):
                await task
            return time.monotonic() - started

        try:
            self.assertLess(asyncio.run(cancelled()), SLACK)
            self.assertEqual(marked_processes(mark), [])
        finally:
            kill_marked(mark)


class Sessions(Case):
    def test_a_session_remembers_roots_not_scratch_roots(self):
        session = sandbox.Session()
        sub = os.path.join(self.ws, "sub")
        os.mkdir(sub)
        run = session.run(["true"], mode="workspace-write", roots=[self.ws],
                          time_limit=10, launcher=LAUNCHER)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(session.writable, {os.fsencode(self.ws)})
        with self.assertRaises(sandbox.RootRefused):
            session.resolve_roots([sub])
        # Another session, and this one once told to forget, take it.
        self.assertEqual(sandbox.Session().resolve_roots([sub]),
                         [os.fsencode(sub)])
        session.forget(self.ws)
        self.assertEqual(session.resolve_roots([sub]), [os.fsencode(sub)])


class Hidden(Case):
    """hide= and read= against the kernel, beside a run without them."""

    def setUp(self):
        super().setUp()
        self.home = self.folder("home")
        for name, text in ((".ssh/id_ed25519", "key"), (".netrc", "login"),
                           ("notes.txt", "notes")):
            os.makedirs(os.path.dirname(os.path.join(self.home, name)),
                        exist_ok=True)
            with open(os.path.join(self.home, name), "w") as file:
                file.write(text)
        self.link = os.path.join(self.dir, "link-to-home")
        os.symlink(self.home, self.link)
        self.addCleanup(os.environ.__setitem__, "HOME", os.environ["HOME"])
        os.environ["HOME"] = self.link

    def reads(self, names, **options):
        """Which of `names` (beneath the home) the command could read."""
        script = "for n in \"$@\"; do cat \"$n\" >/dev/null 2>&1 && echo \"$n\"; done"
        paths = [os.path.join(self.home, name) for name in names]
        result = self.run_marked(["sh", "-c", script, "sh"] + paths,
                                 mode="read-only", **options)
        return [os.path.relpath(line, self.home)
                for line in result.stdout.decode().splitlines()]

    def test_hidden_paths_cannot_be_read_and_their_siblings_can(self):
        names = [".ssh/id_ed25519", ".netrc", "notes.txt"]
        cases = [
            ("nothing hidden", {}, names),
            ("one folder", {"hide": [self.home + "/.ssh"]},
             [".netrc", "notes.txt"]),
            ("one file, named through a link and ..",
             {"hide": [self.link + "/.ssh/../.netrc"]},
             [".ssh/id_ed25519", "notes.txt"]),
            ("the home's secrets", {"hide": sandbox.HOME_SECRETS},
             ["notes.txt"]),
        ]
        for name, options, readable in cases:
            with self.subTest(name):
                self.assertEqual(self.reads(names, **options), readable)

    def test_read_grants_reading_beneath_its_folders_only(self):
        inside = self.folder("readable")
        with open(os.path.join(inside, "f"), "w") as file:
            file.write("in")
        script = ["sh", "-c", "cat \"$1\" \"$2\" 2>/dev/null; echo; "
                  "cat \"$3\" >/dev/null 2>&1 && echo outside", "sh",
                  inside + "/f", inside + "/f", self.home + "/notes.txt"]
        cases = [("everything", {}, b"inin\noutside\n"),
                 ("one folder and the system's", {"read": ["/usr", "/etc",
                                                           inside]},
                  b"inin\n")]
        for name, options, out in cases:
            with self.subTest(name):
                self.assertEqual(self.run_marked(script, mode="read-only",
                                                 **options).stdout, out)

    def test_hiding_a_write_root_is_refused(self):
        failure = self.launcher_failure(["true"], hide=[self.ws])
        self.assertEqual((failure.status, failure.step), (121, "hide"))


class Output(Case):
    def test_output_is_capped_and_the_rest_counted(self):
        cases = [
            ("under the cap", "printf 12345", 10, b"12345", 0),
            ("over the cap", "head -c 5000 /dev/zero | tr '\\0' x", 100,
             b"x" * 100, 4900),
            ("no output kept", "echo hidden", 0, b"", 7),
        ]
        for name, command, limit, kept, dropped in cases:
            with self.subTest(name):
                result = self.run_marked(["sh", "-c", command + "; " + command
                                          + " >&2"], output_limit=limit)
                self.assertEqual((result.stdout, result.stdout_dropped),
                                 (kept, dropped))
                self.assertEqual((result.stderr, result.stderr_dropped),
                                 (kept, dropped))
                self.assertEqual(result.truncated, dropped > 0)
                self.assertEqual(result.output_limit, limit)

    def test_300_megabytes_leave_the_callers_memory_small(self):
        # In a process of its own, so that its peak resident size is the
        # library's alone: the peak of its own memory, VmHWM (getrusage's
        # ru_maxrss would count the test runner's peak, kept across exec).
        script = (
            "import json, re, sys, quorlix_linux_sandbox as s\n"
            "r = s.run(['head', '-c', '300000000', '/dev/zero'],"
            " mode='read-only', time_limit=120, output_limit=1 << 20,"
            " launcher=sys.argv[1])\n"
            "peak = re.search(r'VmHWM:\\s+(\\d+) kB',"
            " open('/proc/self/status').read()).group(1)\n"
            "print(json.dumps([r.returncode, len(r.stdout), r.stdout_dropped,"
            " int(peak)]))\n")
        done = subprocess.run(python_command(script) + [LAUNCHER],
                              env=self.environment("300MB"),
                              stdout=subprocess.PIPE, check=True)
        status, kept, dropped, peak_kib = json.loads(done.stdout)
        self.assertEqual((status, kept, dropped),
                         (0, 1 << 20, 300000000 - (1 << 20)))
        self.assertLess(peak_kib, 64 * 1024)


class Names(Case):
    def test_names_that_are_not_utf8_pass_as_bytes(self):
        ws = os.fsencode(self.dir) + b"/ws-\xff\xfe"
        os.mkdir(ws)
        result = self.run_marked(
            [b"sh", b"-c", b"touch \"$1\"; printf '%s\\n' \"$1\"; "
             b"printf '%s\\n' \"$ODD\"", b"sh", b"\xfa.txt"],
            roots=[ws], cwd=ws, extra_env={"ODD": os.fsdecode(b"\xe9")})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"\xfa.txt\n\xe9\n")
        self.assertTrue(os.path.exists(ws + b"/\xfa.txt"))

        missing = self.launcher_failure([b"/nonexistent/\xff"],
                                        mode="read-only")
        self.assertEqual(missing, sandbox.LauncherFailure(
            127, "launch", 2, "cannot run /nonexistent/\ufffd: No such file "
            "or directory (os error 2)"))


class LauncherReports(Case):
    def test_every_step_keeps_its_name_errno_and_message(self):
        def line(step, number):
            return json.dumps({"status": 121, "step": step, "errno": number,
                               "message": "m"}).encode() + b"\n"
        cases = [
            ("sockets", line("sockets", 2), ("sockets", 2, "m")),
            ("hide", line("hide", 13), ("hide", 13, "m")),
            ("a newer launcher's step", line("mounts", 1), ("mounts", 1, "m")),
            ("not JSON", b"oops\n", ("unknown", None,
                                      "a report that is not the documented "
                                      "line: 'oops'")),
            ("a step that is no name", line(7, None), ("unknown", None, None)),
        ]
        for name, data, (step, number, message) in cases:
            with self.subTest(name):
                failure = sandbox.parse_report(data, 121)
                self.assertEqual((failure.status, failure.step, failure.errno),
                                 (121, step, number))
                if message is not None:
                    self.assertEqual(failure.message, message)
        self.assertIsNone(sandbox.parse_report(b"", 0))

    def test_a_failed_landlock_query_says_which_cause_it_was(self):
        cases = [("landlock_query", errno.EPERM, "container's seccomp profile"),
                 ("landlock_query", errno.ENOSYS, "has no Landlock"),
                 ("landlock_query", errno.EOPNOTSUPP, "disabled at boot"),
                 ("landlock_query", None, None), ("launch", errno.EPERM, None)]
        for step, number, cause in cases:
            with self.subTest(step=step, errno=number):
                failure = sandbox.LauncherFailure(120, step, number, "m")
                if cause is None:
                    self.assertIsNone(failure.cause)
                else:
                    self.assertIn(cause, failure.cause)

    def test_a_socket_that_is_not_there_is_the_sockets_step(self):
        failure = self.launcher_failure(
            ["true"], scopes=["path-sockets"],
            allowed_sockets=[self.dir + "/missing.sock"])
        self.assertEqual((failure.status, failure.step, failure.errno),
                         (121, "sockets", errno.ENOENT))

    def test_the_launchers_own_failures_come_from_the_report_channel(self):
        cases = [
            ("a command that is not found", ["/nonexistent/tool"], {},
             sandbox.LauncherFailure(
                 127, "launch", 2, "cannot run /nonexistent/tool: No such "
                 "file or directory (os error 2)")),
            ("a command that cannot be started", [self.ws], {},
             sandbox.LauncherFailure(
                 126, "launch", 13, f"cannot run {self.ws}: Permission "
                 "denied (os error 13)")),
            ("an option the launcher refuses", ["true"],
             {"scopes": ["no-such-scope"]}, None),
        ]
        for name, argv, options, failure in cases:
            with self.subTest(name):
                with self.assertRaises(sandbox.LauncherError) as raised:
                    self.run_marked(argv, **options)
                got = raised.exception.failure
                self.assertEqual(got.status,
                                 raised.exception.result.returncode)
                if failure is None:
                    self.assertEqual((got.status, got.step), (121, "usage"))
                else:
                    self.assertEqual(got, failure)

    def test_a_nested_launchers_failure_is_the_commands_status(self):
        # The command fails the way the launcher does, with the launcher's
        # own status and first line; only the report channel tells them
        # apart.
        inner = (
            "import json, sys, quorlix_linux_sandbox as s\n"
            "try:\n"
            "    s.run(['/nonexistent/inner'], mode='workspace-write',"
            " time_limit=30, output_limit=1000, launcher=sys.argv[1])\n"
            "except s.LauncherError as e:\n"
            "    r, step = e.result, e.failure.step\n"
            "sys.stderr.buffer.write(r.stderr)\n"
            "print(json.dumps([step, r.returncode]))\n"
            "sys.exit(r.returncode)\n")
        nested = " ".join(["$0 --mode read-only --"] * 16) + " true"
        cases = [
            ("the library inside a run", python_command(inner) + [LAUNCHER],
             127, b"cannot run /nonexistent/inner", b'["launch", 127]\n'),
            ("a seventeenth Landlock layer", ["sh", "-c", nested, LAUNCHER],
             120, b"cannot confine: Landlock: failed to restrict", b""),
        ]
        for name, argv, status, report, out in cases:
            with self.subTest(name):
                result = self.run_marked(argv)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stderr.startswith(
                    b"quorlix-linux-sandbox: " + report), result.stderr)
                self.assertIsNone(result.launcher_failure)
                self.assertEqual(result.stdout, out)


class WithoutLandlock(Case):
    def test_nothing_runs_where_the_kernel_has_no_landlock(self):
        marker = os.path.join(self.ws, "ran")
        script = (
            "import json, sys, quorlix_linux_sandbox as s\n"
            "v = s.probe(sys.argv[1])\n"
            "try:\n"
            "    s.run(['touch', sys.argv[2]], mode='read-only',"
            " time_limit=10, output_limit=100, launcher=sys.argv[1])\n"
            "    raised = False\n"
            "except s.ConfinementUnavailable as e:\n"
            "    raised = e.verdict == v\n"
            "print(json.dumps([v.landlock_abi, v.supported, v.reason,"
            " raised]))\n")
        hidden = ("the kernel has Landlock, but the Landlock calls are "
                  "refused here, usually by a container's seccomp profile: "
                  "allow landlock_create_ruleset, landlock_add_rule and "
                  "landlock_restrict_self in it")
        disabled = ("Landlock is built in but disabled at boot (`lsm=` "
                    "without `landlock`)")
        cases = [
            ("the launcher", "0", LAUNCHER,
             [0, False, NO_LANDLOCK_REASON, True]),
            ("not built in", "ENOSYS", LAUNCHER,
             [0, False, NO_LANDLOCK_REASON, True]),
            ("disabled at boot", "EOPNOTSUPP", LAUNCHER,
             [0, False, disabled, True]),
            ("hidden by a container's profile", "EPERM", LAUNCHER,
             [0, False, hidden, True]),
            ("a stand-in that claims support anyway", "0", NO_CONFINEMENT,
             [0, False, "the probe line claims support without Landlock",
              True]),
        ]
        for name, answer, launcher, verdict in cases:
            with self.subTest(name):
                done = subprocess.run(
                    [ABI_EMULATOR, answer, "--"] + python_command(script)
                    + [launcher, marker], env=self.environment("abi0"),
                    stdout=subprocess.PIPE, check=True)
                self.assertEqual(json.loads(done.stdout), verdict)
                self.assertFalse(os.path.exists(marker))


class Probe(Case):
    def test_each_launcher_binary_is_probed_once(self):
        count = os.path.join(self.dir, "count")
        fake = os.path.join(self.dir, "fake-launcher")

        def write_fake(abi):
            with open(fake + ".new", "w") as script:
                script.write(
                    f"#!/bin/sh\necho >> '{count}'\necho '{{\"version\":"
                    f"\"0.35.0\",\"landlock_abi\":{abi},\"supported\":true}}'"
                    "\n")
            os.chmod(fake + ".new", 0o755)
            os.rename(fake + ".new", fake)

        def probes_run():
            with open(count) as lines:
                return len(lines.readlines())

        write_fake(7)
        first = sandbox.probe(fake)
        self.assertEqual((first.landlock_abi, first.supported), (7, True))
        self.assertIs(sandbox.probe(fake), first)
        self.assertEqual(probes_run(), 1)
        write_fake(3)  # an upgrade: another inode
        self.assertEqual(sandbox.probe(fake).landlock_abi, 3)
        self.assertEqual(probes_run(), 2)

    def test_the_launchers_probe_line_is_the_one_its_schema_describes(self):
        try:
            import jsonschema
        except ImportError:
            self.skipTest("no jsonschema module (Debian: python3-jsonschema)")
        with open(PROBE_SCHEMA, encoding="utf-8") as schema:
            jsonschema.validate(json.loads(sandbox.probe(LAUNCHER).line),
                                json.load(schema))

    def test_the_verdict_names_what_the_kernel_gives(self):
        line = '{{"version":"0.35.0","landlock_abi":{},"supported":true}}\n'
        both = ("signals", "abstract-sockets")
        cases = [(1, (), ()), (4, (), ("tcp",)), (6, both, ("tcp",)),
                 (9, both + ("path-sockets",), ("tcp",)),
                 (11, both + ("path-sockets",), ("tcp", "udp"))]
        for abi, scopes, network in cases:
            with self.subTest(abi=abi):
                verdict = sandbox.parse_probe(line.format(abi).encode(), b"",
                                              0)
                self.assertEqual((verdict.scopes, verdict.network),
                                 (scopes, network))
        self.assertEqual(sandbox.probe(LAUNCHER).version, sandbox.__version__)

    def test_only_the_documented_line_means_supported(self):
        good = b'{"version":"0.35.0","landlock_abi":7,"supported":true}\n'
        cases = [
            ("supported", good, b"", 0, None),
            ("no Landlock", good.replace(b"7", b"0").replace(b"true", b"false"),
             ("quorlix-linux-sandbox: cannot confine: " + NO_LANDLOCK_REASON
              + "\n").encode(), 120, NO_LANDLOCK_REASON),
            ("no line feed", good[:-1], b"", 0,
             "the probe did not write one line"),
            ("two lines", good + good, b"", 0,
             "the probe did not write one line"),
            ("not JSON", b"supported\n", b"", 0, "the probe line is not JSON"),
            ("a member too many",
             good.replace(b"}", b',"sandbox":"on"}'), b"", 0,
             "the probe line is not the expected JSON object"),
            ("supported as a string", good.replace(b"true", b'"true"'), b"",
             0, "the probe line is not the expected JSON object"),
            ("support claimed without Landlock", good.replace(b"7", b"0"),
             b"", 0, "the probe line claims support without Landlock"),
            ("support claimed with a failure status", good, b"", 120,
             "probe status 120"),
        ]
        for name, out, err, status, reason in cases:
            with self.subTest(name):
                verdict = sandbox.parse_probe(out, err, status)
                self.assertEqual(verdict.reason, reason)
                self.assertEqual(verdict.supported, reason is None)


class Roots(Case):
    def test_roots_are_checked_and_resolved(self):
        real = self.folder("real")
        self.folder("real/sub")
        os.symlink(real, os.path.join(self.dir, "link"))
        open(os.path.join(self.dir, "file"), "w").close()
        home = self.folder("home")
        self.addCleanup(os.environ.__setitem__, "HOME", os.environ["HOME"])
        os.environ["HOME"] = home
        d = self.dir
        cases = [
            ("a plain folder", [real], {}, [real]),
            ("a link outside every writable folder", [d + "/link"], {}, [real]),
            ("a link, then ..", [d + "/link/sub/.."], {}, [real]),
            ("duplicates count once", [real, d + "/link"], {}, [real]),
            ("relative", ["real"], {}, "not an absolute path"),
            ("missing", [d + "/missing"], {}, "does not exist"),
            ("a file", [d + "/file"], {}, "not a directory"),
            ("one root beneath another", [real, real + "/sub"], {},
             "beneath the other root"),
            ("/", ["/"], {}, "holds the user's home"),
            ("the home", [home], {}, "holds the user's home"),
            ("a folder that holds the home", [d], {}, "holds the user's home"),
            ("the home, asked for", [home], {"allow_home": True}, [home]),
        ]
        for name, roots, options, expected in cases:
            with self.subTest(name):
                if isinstance(expected, list):
                    self.assertEqual(sandbox.resolve_roots(roots, **options),
                                     [os.fsencode(p) for p in expected])
                    continue
                with self.assertRaises(sandbox.RootRefused) as refused:
                    sandbox.resolve_roots(roots, **options)
                self.assertIn(expected, str(refused.exception))

    def test_nothing_a_run_could_write_becomes_a_root_later(self):
        home = self.folder("home")
        open(os.path.join(home, ".bashrc"), "w").close()
        # The command plants a link to the home in its workspace.
        result = self.run_marked(["sh", "-c", f"ln -s '{home}' build; "
                                  "mkdir sub"])
        self.assertEqual(result.returncode, 0, result.stderr)
        cases = [
            ("through the planted link", self.ws + "/build",
             "passes through the symbolic link"),
            ("a folder it made", self.ws + "/sub", "which a confined run "
             "could write"),
        ]
        for name, root, reason in cases:
            with self.subTest(name):
                with self.assertRaises(sandbox.RootRefused) as refused:
                    self.run_marked(["true"], roots=[root])
                self.assertIn(reason, str(refused.exception))
        # The same workspace again is fine.
        self.assertEqual(self.run_marked(["true"]).returncode, 0)


class Environment(Case):
    def test_the_scratch_root_holds_temporary_files_and_caches(self):
        names = [name for name, _ in sandbox.SCRATCH_VARIABLES]
        script = ("for n in " + " ".join(names) + "; do eval \"v=\\$$n\"; "
                  "mkdir -p \"$v\" && touch \"$v/x\" && echo \"$n=$v\"; done;"
                  " echo \"HOME=$HOME\"; mkdir \"$TMPDIR/locked\";"
                  " chmod 0 \"$TMPDIR/locked\" \"$TMPDIR\"; touch \"$HOME/x\"")
        result = self.run_marked(["sh", "-c", script])
        lines = result.stdout.decode().splitlines()
        values = dict(line.split("=", 1) for line in lines)
        scratch = os.path.dirname(values["TMPDIR"])
        self.assertEqual(sorted(values), sorted(names + ["HOME"]))
        self.assertEqual(values["HOME"], os.environ["HOME"])
        for name, folder in sandbox.SCRATCH_VARIABLES:
            self.assertEqual(values[name], os.path.join(scratch, folder))
        self.assertIn(b"Permission denied", result.stderr)  # the home
        self.assertFalse(os.path.exists(scratch))

    def test_only_named_variables_pass_when_asked(self):
        env_of = ["sh", "-c", "echo \"$PATH|$SECRET|${TMPDIR:+set}\""]
        cases = [
            ("everything", None, b"set"),
            ("only PATH", ("PATH",), b""),
        ]
        for name, pass_env, secret in cases:
            with self.subTest(name):
                result = self.run_marked(env_of, pass_env=pass_env,
                                         extra_env={"SECRET": "set"})
                self.assertEqual(result.stdout, os.environ["PATH"].encode()
                                 + b"|" + secret + b"|set\n")

    def test_read_only_mode_has_nothing_writable_not_even_a_scratch(self):
        mktemp = ["sh", "-c", "mktemp"]
        self.assertNotEqual(self.run_marked(mktemp, mode="read-only")
                            .returncode, 0)
        self.assertEqual(self.run_marked(mktemp, roots=()).returncode, 0)
        with self.assertRaises(ValueError):
            sandbox.run(["true"], mode="read-only", roots=[self.ws],
                        time_limit=1, output_limit=1, launcher=LAUNCHER)


def stage_and_run_as_nobody(names):
    """Copies what the tests need where nobody can read it, then runs them
    as nobody. A checkout beneath /root is out of nobody's reach."""
    if os.geteuid() != 0:
        print("the unprivileged run needs root to switch to nobody")
        return 77
    stage = tempfile.mkdtemp(prefix="qls-client-nobody-")
    try:
        os.chmod(stage, 0o755)
        os.mkdir(os.path.join(stage, "python"), 0o755)
        paths = {}
        for name, source in (("QLS_PROBE_SCHEMA", PROBE_SCHEMA),
                             ("QLS_LAUNCHER", LAUNCHER),
                             ("QLS_NO_CONFINEMENT", NO_CONFINEMENT),
                             ("QLS_ABI_EMULATOR", ABI_EMULATOR)):
            paths[name] = os.path.join(stage, os.path.basename(source))
            shutil.copy(source, paths[name])
        module = os.path.join(stage, "python", "quorlix_linux_sandbox")
        shutil.copytree(PACKAGE_DIR, module,
                        ignore=shutil.ignore_patterns("__pycache__"))
        os.chmod(module, 0o755)
        test = os.path.join(stage, "client_test.py")
        shutil.copy(os.path.abspath(__file__), test)
        for path in [test, paths["QLS_PROBE_SCHEMA"]] + [
                os.path.join(module, name) for name in os.listdir(module)]:
            os.chmod(path, 0o644)
        # A home of nobody's own, which only confinement keeps it from
        # writing.
        home = os.path.join(stage, "home")
        os.mkdir(home, 0o755)
        os.chown(home, 65534, 65534)
        env = dict(paths, PATH="/usr/bin:/bin", LC_ALL="C", HOME=home,
                   TMPDIR="/tmp",
                   PYTHONPATH=os.path.dirname(module))
        return subprocess.run(
            [sys.executable, "-B", test] + names, env=env, cwd=stage, user=65534,
            group=65534, extra_groups=[]).returncode
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--as-nobody"]:
        sys.exit(stage_and_run_as_nobody(sys.argv[2:]))
    print(f"as uid {os.geteuid()}, launcher {LAUNCHER}", flush=True)
    unittest.main(verbosity=2)
