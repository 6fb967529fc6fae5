# SPDX-License-Identifier: Apache-2.0
"""Run commands confined by quorlix-linux-sandbox, as a careful caller must.

Two calls:

    verdict = probe()                 # once per launcher binary, cached
    result = run(["make", "test"], mode="workspace-write", roots=[workspace],
                 cwd=workspace, time_limit=600, output_limit=1 << 20)

`run` checks and resolves the roots, gives the run a scratch root of its own
(with TMPDIR, TMP, TEMP and the caches of pip, npm, ccache and XDG in it,
while HOME stays the user's, read-only), starts the launcher in a new session
with standard input from /dev/null, reads its output without ever blocking
past the time limit and without keeping more than the cap, ends the process
group at the limit (SIGTERM, then SIGKILL), and returns only once every
process the command started is gone, those that called setsid included: the
launcher runs under a small supervisor process, a child subreaper, that kills
and reaps everything left over. The launcher's own failures come from its
report channel (--report-fd), never from guessing at the command's output.

Standard library only; Python 3.9 and later; Linux, with /proc mounted
(the supervisor finds the processes left over there).
"""

import collections
import fcntl
import json
import os
import pwd
import selectors
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

__all__ = [
    "PROGRAM_NAME", "MODES", "BASIC_ENVIRONMENT", "SCRATCH_VARIABLES",
    "Error", "LauncherNotFound", "ConfinementUnavailable", "RootRefused",
    "SupervisorError", "ProbeVerdict", "LauncherFailure", "RunResult",
    "find_launcher", "probe", "parse_probe", "parse_report", "resolve_roots",
    "run",
]

PROGRAM_NAME = "quorlix-linux-sandbox"
MODES = ("read-only", "workspace-write")
REPORT_PREFIX = PROGRAM_NAME + ": "
CANNOT_CONFINE_PREFIX = REPORT_PREFIX + "cannot confine: "

# The steps a report line may name, in the order the launcher takes them.
REPORT_STEPS = ("usage", "roots", "landlock_query", "filter_build", "landlock",
                "filter_install", "launch", "print")

# Names worth passing when the caller's environment is not to be passed whole
# (pass_env=BASIC_ENVIRONMENT): what programs need to find themselves, their
# user and their language, and nothing that usually holds a secret.
BASIC_ENVIRONMENT = ("PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG",
                     "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TERM",
                     "TZ")

# What every workspace-write run gets inside its scratch root, relative to
# it. HOME is left alone on purpose: moved, it takes away the user's git
# identity, rustup's toolchains, cargo's registry and the user's
# site-packages, and a write to ~/.bashrc would "succeed" into a folder that
# is thrown away. Left in place it is readable and not writable, so such a
# write fails where the tool can say so. CARGO_HOME and RUSTUP_HOME stay too,
# for the same reason.
SCRATCH_VARIABLES = (
    ("TMPDIR", "tmp"),
    ("TMP", "tmp"),
    ("TEMP", "tmp"),
    ("XDG_CACHE_HOME", "cache"),
    ("PIP_CACHE_DIR", "cache/pip"),
    ("npm_config_cache", "cache/npm"),
    ("CCACHE_DIR", "cache/ccache"),
)

# Seconds between SIGTERM and SIGKILL at the time limit.
KILL_GRACE = 2.0
# Seconds the output pipes are still read once every process of the run is
# gone: only a process outside the run (one the command handed a pipe to
# over a unix socket) can keep them open longer, and it is not waited for.
DRAIN_SECONDS = 1.0
PROBE_SECONDS = 10.0
READ_CHUNK = 1 << 16
# Symbolic links followed in one root before it is refused, as the kernel's.
MAX_LINKS = 40

PR_SET_CHILD_SUBREAPER = 36


class Error(Exception):
    """What this module raises for a run it could not make."""


class LauncherNotFound(Error):
    """No launcher at the given path or, for a bare name, in PATH."""


class ConfinementUnavailable(Error):
    """The probe says this launcher cannot confine here; nothing was run."""

    def __init__(self, verdict):
        super().__init__(f"confinement not supported: {verdict.reason}")
        self.verdict = verdict


class RootRefused(Error):
    """A root, the working folder or the scratch folder's parent is refused."""

    def __init__(self, path, reason):
        shown = os.fsdecode(path) if isinstance(path, bytes) else path
        super().__init__(f"root {shown!r} refused: {reason}")
        self.path = path
        self.reason = reason


class SupervisorError(Error):
    """The supervisor process failed; what it said is the message."""


# The results are named tuples: immutable, compared by value, and cheap to
# import for the supervisor, which runs this module afresh for every run.

class ProbeVerdict(collections.namedtuple(
        "ProbeVerdict", "version landlock_abi supported reason line")):
    """The launcher's answer to --probe, checked.

    `supported` is true only when the status is 0 and the line is exactly
    the documented one; `reason` then is None, and otherwise says why not:
    the launcher's own reason (the text after "cannot confine: "), or what
    was wrong with its answer. `line` is what the probe wrote, as bytes.
    """
    __slots__ = ()


class LauncherFailure(collections.namedtuple(
        "LauncherFailure", "status step errno message")):
    """The launcher's report line: it ended by itself; the command never ran.

    `step` is one of REPORT_STEPS ("unknown" when the line was not the
    documented one); `errno` is the system error number or None; for the
    "landlock_query" step it tells the cases apart: 38 (ENOSYS) Landlock not
    built in, 95 (EOPNOTSUPP) disabled at boot, 1 (EPERM) hidden by a
    container's seccomp profile.
    """
    __slots__ = ()


class RunResult(collections.namedtuple(
        "RunResult", "returncode stdout stderr stdout_dropped stderr_dropped "
        "output_limit timed_out launcher_failure elapsed")):
    """What a run came to. Every process of the run is gone by now.

    returncode: as subprocess's, negative for a signal; stdout, stderr: the
    first output_limit bytes of each; stdout_dropped, stderr_dropped: bytes
    read past the cap and not kept; timed_out: the time limit ended it;
    launcher_failure: a LauncherFailure, or None when the command ran;
    elapsed: seconds from the start to the last reap.
    """
    __slots__ = ()

    @property
    def truncated(self):
        return self.stdout_dropped > 0 or self.stderr_dropped > 0


def find_launcher(launcher=None):
    """The launcher's absolute path: `launcher`, or PROGRAM_NAME in PATH.

    A bare name is looked up in PATH once, here, and then always run by its
    absolute path, so that a later change of PATH or of the working folder
    cannot swap it for another program.
    """
    name = PROGRAM_NAME if launcher is None else os.fsdecode(launcher)
    found = name if "/" in name else shutil.which(name)
    if found is None or not os.access(found, os.X_OK) or os.path.isdir(found):
        raise LauncherNotFound(f"no launcher at {name}")
    return os.path.abspath(found)


# --- the probe -------------------------------------------------------------

_probe_lock = threading.Lock()
_probe_cache = {}


def probe(launcher=None):
    """The launcher's verdict on this kernel, probed once per binary.

    The answer is kept for the life of the process, keyed by the launcher's
    path and file identity (device, inode, modification time), so that an
    upgraded launcher is probed afresh. It depends on the kernel and on the
    setting this process runs in (a container may hide Landlock), neither
    of which changes under a running process.
    """
    path = find_launcher(launcher)
    status = os.stat(path)
    key = (path, status.st_dev, status.st_ino, status.st_mtime_ns)
    with _probe_lock:
        verdict = _probe_cache.get(key)
        if verdict is None:
            verdict = _run_probe(path)
            _probe_cache[key] = verdict
    return verdict


def _run_probe(path):
    try:
        done = subprocess.run([path, "--probe"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, timeout=PROBE_SECONDS)
    except subprocess.TimeoutExpired:
        return ProbeVerdict(None, 0, False,
                            f"the probe gave no answer in {PROBE_SECONDS:g} s",
                            b"")
    return parse_probe(done.stdout, done.stderr, done.returncode)


def parse_probe(out, err, status):
    """Judges a probe's standard output, standard error and exit status."""
    line = out[:-1] if out.endswith(b"\n") else None

    def refuse(reason, version=None, abi=0):
        return ProbeVerdict(version, abi, False, reason, out)

    if line is None or b"\n" in line:
        return refuse("the probe did not write one line")
    try:
        report = json.loads(line)
    except ValueError:
        return refuse("the probe line is not JSON")
    if (not isinstance(report, dict)
            or list(report) != ["version", "landlock_abi", "supported"]
            or not isinstance(report["version"], str)
            or type(report["landlock_abi"]) is not int
            or report["landlock_abi"] < 0
            or type(report["supported"]) is not bool):
        return refuse("the probe line is not the expected JSON object")
    version, abi = report["version"], report["landlock_abi"]
    if report["supported"] and abi == 0:
        return refuse("the probe line claims support without Landlock",
                      version)
    if report["supported"] and status == 0:
        return ProbeVerdict(version, abi, True, None, out)
    first = err.decode("utf-8", "replace").partition("\n")[0]
    if status == 120 and first.startswith(CANNOT_CONFINE_PREFIX):
        return refuse(first[len(CANNOT_CONFINE_PREFIX):], version, abi)
    return refuse(f"probe status {status}", version, abi)


# --- the report channel ----------------------------------------------------

def parse_report(data, status):
    """The launcher's failure from what its report descriptor carried.

    Nothing at all means that the command started (the exec closed the
    descriptor): None. Anything else means that the launcher ended by itself;
    a line that is not the documented one is still a failure, of step
    "unknown", with the exit status `status`.
    """
    if not data:
        return None
    try:
        if not data.endswith(b"\n") or b"\n" in data[:-1]:
            raise ValueError
        report = json.loads(data)
        if (not isinstance(report, dict)
                or list(report) != ["status", "step", "errno", "message"]
                or type(report["status"]) is not int
                or report["step"] not in REPORT_STEPS
                or not (report["errno"] is None
                        or type(report["errno"]) is int)
                or not isinstance(report["message"], str)):
            raise ValueError
    except ValueError:
        text = data.decode("utf-8", "replace").strip()
        return LauncherFailure(status, "unknown", None,
                               f"a report that is not the documented line: "
                               f"{text!r}")
    return LauncherFailure(report["status"], report["step"], report["errno"],
                           report["message"])


# --- roots -----------------------------------------------------------------

# Every folder this process has made writable to a confined run (the roots
# and scratch roots of its runs, past and present). A confined command may
# have planted symbolic links in them, so no later root is resolved through a
# link there, and none lies beneath one.
_writable_lock = threading.Lock()
_writable = set()


def _beneath(path, folder):
    """Whether `path` is `folder` or inside it (both resolved bytes)."""
    return (folder == b"/" or path == folder
            or path.startswith(folder + b"/"))


def _strictly_beneath(path, folder):
    return path != folder and _beneath(path, folder)


def _resolve(path, writable):
    """`path` made absolute and free of links, component by component.

    The kernel's own lookup rules (a link is expanded before a ".." after
    it), with one refusal: a link in a folder that a confined run could
    write, since the command could have made it point anywhere.
    """
    if not path.startswith(b"/"):
        raise RootRefused(path, "not an absolute path")
    resolved = b"/"
    pending = [part for part in reversed(path.split(b"/")) if part]
    links = 0
    while pending:
        part = pending.pop()
        if part == b".":
            continue
        if part == b"..":
            resolved = os.path.dirname(resolved)
            continue
        candidate = os.path.join(resolved, part)
        try:
            mode = os.lstat(candidate).st_mode
        except FileNotFoundError:
            raise RootRefused(path, "does not exist") from None
        except OSError as error:
            raise RootRefused(path, error.strerror) from None
        if not stat.S_ISLNK(mode):
            resolved = candidate
            continue
        if any(_beneath(resolved, folder) for folder in writable):
            raise RootRefused(path, f"passes through the symbolic link "
                              f"{os.fsdecode(candidate)!r}, in a folder a "
                              f"confined run can write")
        links += 1
        if links > MAX_LINKS:
            raise RootRefused(path, "too many symbolic links")
        target = os.readlink(candidate)
        if target.startswith(b"/"):
            resolved = b"/"
        pending.extend(part for part in reversed(target.split(b"/")) if part)
    if not stat.S_ISDIR(os.stat(resolved).st_mode):
        raise RootRefused(path, "not a directory")
    return resolved


def _homes():
    """The user's home folders: the password file's and HOME, resolved."""
    homes = set()
    try:
        homes.add(os.path.realpath(os.fsencode(pwd.getpwuid(os.geteuid()).pw_dir)))
    except KeyError:
        pass
    if os.environb.get(b"HOME", b"").startswith(b"/"):
        homes.add(os.path.realpath(os.environb[b"HOME"]))
    return homes


def resolve_roots(roots, *, allow_home=False):
    """The roots, checked and resolved, as bytes; raises RootRefused.

    Each must be an absolute path of an existing directory. Links are
    followed, except a link in a folder that a confined run of this process
    could write. Refused: a root beneath another root of the same run, or
    beneath a folder an earlier or concurrent run could write (the command
    could have replaced it by a link since); "/", the user's home and any
    folder that holds it, unless `allow_home`. Duplicates count once.
    """
    with _writable_lock:
        writable = set(_writable)
    resolved = []
    for root in roots:
        path = os.fsencode(root)
        real = _resolve(path, writable)
        if not allow_home and (real == b"/" or any(
                _beneath(home, real) for home in _homes())):
            raise RootRefused(path, "it is \"/\" or holds the user's home "
                              "(pass allow_home=True to mean it)")
        for folder in writable:
            if _strictly_beneath(real, folder):
                raise RootRefused(path, f"beneath {os.fsdecode(folder)!r}, "
                                  f"which a confined run could write")
        if real not in resolved:
            resolved.append(real)
    for real in resolved:
        for other in resolved:
            if _strictly_beneath(real, other):
                raise RootRefused(real, f"beneath the other root "
                                  f"{os.fsdecode(other)!r}")
    return resolved


def _make_scratch(parent, roots):
    """A fresh scratch root beneath `parent`, with its folders made."""
    with _writable_lock:
        writable = set(_writable) | set(roots)
    real_parent = _resolve(os.fsencode(parent), writable)
    for folder in writable:
        if _beneath(real_parent, folder):
            raise RootRefused(real_parent, f"the scratch folder's parent is "
                              f"beneath {os.fsdecode(folder)!r}, which a "
                              f"confined run could write")
    scratch = tempfile.mkdtemp(prefix=b"qls-run-", dir=real_parent)
    for _, folder in SCRATCH_VARIABLES:
        os.makedirs(os.path.join(scratch, os.fsencode(folder)), exist_ok=True)
    return scratch


def _remove_tree(path):
    """Removes a scratch root, whatever modes the command left in it.

    Each pass makes writable and searchable the folders that refused it
    (never through a link: only what lstat calls a directory is changed), so
    a tree of folders the command made unreadable goes in a few passes.
    """
    def open_up(function, failed, _):
        for folder in (os.path.dirname(failed), failed):
            try:
                if stat.S_ISDIR(os.lstat(folder).st_mode):
                    os.chmod(folder, stat.S_IRWXU)
            except OSError:
                pass
    for _ in range(16):
        if not os.path.lexists(path):
            return
        shutil.rmtree(path, onerror=open_up)


def _ignore(function, *args):
    try:
        function(*args)
    except OSError:
        pass


# --- the environment -------------------------------------------------------

def _environment(env, pass_env, scratch):
    """The command's environment, as bytes, with the scratch variables."""
    if env is None:
        base = dict(os.environb)
    else:
        base = {os.fsencode(k): os.fsencode(v) for k, v in env.items()}
    if pass_env is not None:
        names = [os.fsencode(name) for name in pass_env]
        base = {name: base[name] for name in names if name in base}
    if scratch is not None:
        for name, folder in SCRATCH_VARIABLES:
            base[os.fsencode(name)] = os.path.join(scratch, os.fsencode(folder))
    return base


# --- the run ---------------------------------------------------------------

def run(argv, *, mode, roots=(), cwd=None, env=None, pass_env=None,
        time_limit, output_limit, launcher=None, allow_home=False,
        scratch_parent=None, kill_grace=KILL_GRACE, scopes=(),
        allowed_sockets=()):
    """Runs `argv` confined and returns a RunResult once all of it is gone.

    mode: "workspace-write" makes `roots` and a fresh scratch root writable;
        "read-only" makes nothing writable, takes no roots and so gets no
        scratch root either: a command that needs a temporary folder (gcc,
        pytest) wants "workspace-write" with no roots, where the scratch
        root is the only writable folder.
    roots: directories (str or bytes) the command may write; see
        resolve_roots for what is refused. The scratch root, removed after
        the run, is added to them, with SCRATCH_VARIABLES pointing into it.
    cwd: the command's working folder (default: this process's).
    env: the base environment (default: this process's); pass_env, when
        given, keeps only those names of it (BASIC_ENVIRONMENT, say).
    time_limit: seconds; then SIGTERM to the command's process group, and
        SIGKILL after `kill_grace` seconds more.
    output_limit: bytes of standard output, and as many of standard error,
        kept; the rest is read and counted, not kept.
    scopes, allowed_sockets: passed on as --scope and --allow-socket.

    Raises ConfinementUnavailable when the probe says no (nothing runs
    unconfined here: the fallback is the caller's choice), RootRefused,
    LauncherNotFound, and ValueError for arguments that make no sense. A
    failure of the launcher itself is no exception: it is the result's
    launcher_failure, from the report channel.
    """
    if mode not in MODES:
        raise ValueError(f"mode must be one of {MODES}, not {mode!r}")
    if not argv:
        raise ValueError("argv is empty")
    if mode == "read-only" and roots:
        raise ValueError("read-only mode takes no roots")
    if not time_limit > 0 or output_limit < 0 or kill_grace < 0:
        raise ValueError("time_limit must be positive, output_limit and "
                         "kill_grace not negative")
    if cwd is not None and not os.path.isdir(cwd):
        raise ValueError(f"the working folder {os.fsdecode(cwd)!r} is not a "
                         f"directory")
    path = find_launcher(launcher)
    verdict = probe(path)
    if not verdict.supported:
        raise ConfinementUnavailable(verdict)

    resolved = resolve_roots(roots, allow_home=allow_home)
    scratch = None
    if mode == "workspace-write":
        scratch = _make_scratch(scratch_parent or tempfile.gettempdir(),
                                resolved)
    try:
        with _writable_lock:
            _writable.update(resolved)
            if scratch is not None:
                _writable.add(scratch)
        environment = _environment(env, pass_env, scratch)
        return _supervised(path, mode, resolved, scratch, argv, cwd,
                           environment, time_limit, output_limit, kill_grace,
                           scopes, allowed_sockets)
    finally:
        if scratch is not None:
            _remove_tree(scratch)


def _launcher_argv(path, mode, roots, report_fd, scopes, allowed_sockets,
                   argv):
    words = [os.fsencode(path), b"--mode", mode.encode(), b"--report-fd",
             str(report_fd).encode()]
    for root in roots:
        words += [b"--root", root]
    for scope in scopes:
        words += [b"--scope", os.fsencode(scope)]
    for socket_path in allowed_sockets:
        words += [b"--allow-socket", os.fsencode(socket_path)]
    return words + [b"--"] + [os.fsencode(word) for word in argv]


def _pipe():
    """A pipe, close-on-exec, neither end a standard descriptor: a caller
    that runs with one of them closed would otherwise have it handed out,
    and the supervisor's redirections would clash with it."""
    ends = []
    for fd in os.pipe():
        if fd < 3:
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 3)
            os.close(fd)
            fd = moved
        ends.append(fd)
    return tuple(ends)


class _Capture:
    """One output stream: the first `limit` bytes kept, the rest counted."""

    def __init__(self, limit):
        self.limit = limit
        self.kept = bytearray()
        self.dropped = 0

    def add(self, data):
        kept = data[:self.limit - len(self.kept)]
        self.kept += kept
        self.dropped += len(data) - len(kept)


def _supervised(path, mode, roots, scratch, argv, cwd, environment,
                time_limit, output_limit, kill_grace, scopes,
                allowed_sockets):
    started = time.monotonic()
    pipes = {name: _pipe() for name in ("control", "result", "stdout",
                                        "stderr", "report")}
    write_ends = [pipes[name][1] for name in ("stdout", "stderr", "report")]
    words = _launcher_argv(path, mode, roots + ([scratch] if scratch else []),
                           pipes["report"][1], scopes, allowed_sockets, argv)
    request = {
        "argv": [os.fsdecode(word) for word in words],
        "env": {os.fsdecode(k): os.fsdecode(v) for k, v in environment.items()},
        "cwd": None if cwd is None else os.fsdecode(os.fsencode(cwd)),
        "stdout": pipes["stdout"][1],
        "stderr": pipes["stderr"][1],
        "report": pipes["report"][1],
        "time_limit": time_limit,
        "kill_grace": kill_grace,
    }
    supervisor = None
    try:
        # The supervisor runs isolated from PYTHON* variables and user site
        # folders, in a session of its own, so that a terminal's SIGINT
        # reaches this process, which then closes the control pipe.
        supervisor = subprocess.Popen(
            [sys.executable or "/usr/bin/python3", "-I", "-S",
             os.path.abspath(__file__),
             "--supervise"],
            stdin=pipes["control"][0], stdout=pipes["result"][1],
            stderr=pipes["result"][1], pass_fds=write_ends, close_fds=True,
            start_new_session=True)
    finally:
        for name in ("stdout", "stderr", "report"):
            os.close(pipes[name][1])
        os.close(pipes["control"][0])
        os.close(pipes["result"][1])
        if supervisor is None:
            for name in ("control", "result", "stdout", "stderr", "report"):
                os.close(pipes[name][1 if name == "control" else 0])
    control = pipes["control"][1]
    captures = {"stdout": _Capture(output_limit),
                "stderr": _Capture(output_limit),
                "report": _Capture(1 << 16), "result": _Capture(1 << 20)}
    try:
        try:
            # The supervisor reads the request whole before anything else.
            data = json.dumps(request).encode() + b"\n"
            while data:
                data = data[os.write(control, data):]
        except BrokenPipeError:
            pass
        _read_all({pipes[name][0]: captures[name]
                   for name in ("stdout", "stderr", "report", "result")},
                  pipes["result"][0])
    finally:
        # Closed, the control pipe tells the supervisor to kill everything;
        # after a normal end it has already done so.
        os.close(control)
        supervisor.wait()
    answer = bytes(captures["result"].kept)
    try:
        outcome = json.loads(answer.decode().strip().rpartition("\n")[2])
    except ValueError:
        raise SupervisorError(answer.decode("utf-8", "replace")
                              or f"the supervisor ended with status "
                              f"{supervisor.returncode}") from None
    if outcome.get("error"):
        raise SupervisorError(outcome["error"])
    returncode = outcome["returncode"]
    failure = parse_report(bytes(captures["report"].kept), returncode)
    return RunResult(returncode, bytes(captures["stdout"].kept),
                     bytes(captures["stderr"].kept),
                     captures["stdout"].dropped, captures["stderr"].dropped,
                     output_limit, outcome["timed_out"], failure,
                     time.monotonic() - started)


def _read_all(captures, result_fd):
    """Reads every pipe to its end; gives up on the others DRAIN_SECONDS
    after the supervisor's own pipe ends, which it does once every process
    of the run is gone."""
    drain_until = None
    with selectors.DefaultSelector() as selector:
        for fd in captures:
            selector.register(fd, selectors.EVENT_READ)
        try:
            while selector.get_map():
                timeout = None
                if drain_until is not None:
                    timeout = drain_until - time.monotonic()
                    if timeout <= 0:
                        break
                for key, _ in selector.select(timeout):
                    data = os.read(key.fd, READ_CHUNK)
                    if data:
                        captures[key.fd].add(data)
                        continue
                    selector.unregister(key.fd)
                    if key.fd == result_fd:
                        drain_until = time.monotonic() + DRAIN_SECONDS
        finally:
            for fd in captures:
                os.close(fd)


# --- the supervisor --------------------------------------------------------
#
# A process of its own between the caller and the launcher: a child
# subreaper, so that every descendant of the command whose parent dies,
# setsid or not, becomes its child, and none can slip away to init. It
# starts the launcher in a new session, ends the session's process group at
# the time limit, and once the launcher's process (by then the command) has
# ended, kills and reaps every process left until it has no child at all.
# Only then does it answer; so when the caller reads its answer, nothing the
# command started is alive. Its standard input is the control pipe: the
# request, then end-of-file when the caller closes it or dies, which makes
# it kill everything at once.

class _Abort(Exception):
    pass


def _abort(signum, frame):
    raise _Abort


def _children():
    """The processes whose parent is this one, from /proc."""
    me = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as status:
                fields = status.read().rpartition(b")")[2].split()
        except OSError:
            continue
        # After the name in parentheses: state, then the parent's id.
        if len(fields) > 1 and int(fields[1]) == me:
            found.append(int(name))
    return found


def _kill_everything():
    """SIGKILL to every child until none is left, reaping each one."""
    while True:
        for pid in _children():
            _ignore(os.kill, pid, signal.SIGKILL)
        reaped = False
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                break
            reaped = True
        if not reaped:
            # A child found too late for this round: one reparented here
            # after the listing. Look again shortly.
            time.sleep(0.005)


def _kill_group(pgid, signum):
    _ignore(os.killpg, pgid, signum)


def _wait_for(pid, control, time_limit, kill_grace):
    """Waits for the launcher's process; returns (wait status, timed out)."""
    deadline = time.monotonic() + time_limit
    timed_out = False
    try:
        pidfd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pidfd = None
    with selectors.DefaultSelector() as selector:
        selector.register(control, selectors.EVENT_READ)
        if pidfd is not None:
            selector.register(pidfd, selectors.EVENT_READ)
        try:
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    return status, timed_out
                now = time.monotonic()
                if now >= deadline:
                    if not timed_out:
                        timed_out = True
                        _kill_group(pid, signal.SIGTERM)
                        _kill_group(pid, signal.SIGCONT)
                        deadline = now + kill_grace
                    else:
                        _kill_group(pid, signal.SIGKILL)
                        deadline = float("inf")
                    continue
                timeout = None if deadline == float("inf") else deadline - now
                if pidfd is None:
                    # No pidfd (a kernel before 5.3, or a filter that
                    # refuses it): the launcher's end is polled for.
                    timeout = 0.05 if timeout is None else min(timeout, 0.05)
                for key, _ in selector.select(timeout):
                    if key.fd == control and not os.read(control, 4096):
                        # The caller is gone or gives up.
                        selector.unregister(control)
                        _kill_group(pid, signal.SIGKILL)
                        deadline = float("inf")
        finally:
            if pidfd is not None:
                os.close(pidfd)


def _supervise():
    # An ignored SIGCHLD, inherited from the caller, would reap the children
    # behind the supervisor's back, and a blocked signal would stay blocked
    # in the command.
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _abort)
    answer = {"returncode": None, "timed_out": False, "error": None}
    pid = None
    try:
        line = b""
        while not line.endswith(b"\n"):
            data = os.read(0, READ_CHUNK)
            if not data:
                return
            line += data
        request = json.loads(line)
        import ctypes  # here: the caller's side does without it
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, ctypes.c_ulong(1),
                      ctypes.c_ulong(0), ctypes.c_ulong(0),
                      ctypes.c_ulong(0)) != 0:
            number = ctypes.get_errno()
            answer["error"] = (f"cannot become a child subreaper: "
                               f"{os.strerror(number)}")
            return
        fds = [request["stdout"], request["stderr"], request["report"]]
        try:
            launcher = subprocess.Popen(
                [os.fsencode(word) for word in request["argv"]],
                stdin=subprocess.DEVNULL, stdout=request["stdout"],
                stderr=request["stderr"], pass_fds=(request["report"],),
                cwd=None if request["cwd"] is None
                else os.fsencode(request["cwd"]),
                env={os.fsencode(k): os.fsencode(v)
                     for k, v in request["env"].items()},
                start_new_session=True)
        except OSError as error:
            answer["error"] = f"cannot start the launcher: {error}"
            return
        finally:
            for fd in fds:
                os.close(fd)
        pid = launcher.pid
        status, answer["timed_out"] = _wait_for(
            pid, 0, request["time_limit"], request["kill_grace"])
        launcher.returncode = os.waitstatus_to_exitcode(status)
        answer["returncode"] = launcher.returncode
    except _Abort:
        answer["error"] = "the supervisor was told to stop"
    except Exception as error:  # said to the caller, after the sweep
        answer["error"] = f"the supervisor failed: {error!r}"
    finally:
        # Not even a signal may stop the sweep half-way.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        _kill_everything()
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__" and sys.argv[1:] == ["--supervise"]:
    _supervise()
