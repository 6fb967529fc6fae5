# SPDX-License-Identifier: Apache-2.0
"""The run: a session's roots, the launcher's command line, the supervisor's
pipes, the output read as it comes, and the result."""

import ast
import dataclasses
import errno
import fcntl
import marshal
import os
import selectors
import stat
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from typing import (Callable, Iterable, Mapping, NamedTuple, Optional,
                    Sequence, Union)

from . import _containment as containment
from ._errors import (CommandFailed, ConfinementUnavailable, LauncherError,
                      LimitUnavailable, SupervisorError)
from ._probe import find_launcher, probe
from ._report import LauncherFailure, parse_report
from ._roots import SCRATCH_VARIABLES, make_scratch, resolve_roots

Path = Union[str, bytes, "os.PathLike[str]"]

MODES = ("read-only", "workspace-write")
STDOUT = subprocess.STDOUT

# Names worth passing when the caller's environment is not to be passed whole
# (pass_env=BASIC_ENVIRONMENT): what programs need to find themselves, their
# user and their language, and nothing that usually holds a secret.
BASIC_ENVIRONMENT = ("PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG",
                     "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TERM",
                     "TZ")

# The usual places of a home folder's secrets, for hide=HOME_SECRETS: keys
# and agents' sockets, cloud and cluster credentials, netrc, git
# credentials, package registries' tokens, the GitHub CLI's and docker's
# logins. "~" is the user's home folder.
HOME_SECRETS = (
    "~/.ssh", "~/.gnupg", "~/.aws", "~/.azure", "~/.config/gcloud",
    "~/.kube", "~/.netrc", "~/.git-credentials", "~/.npmrc", "~/.pypirc",
    "~/.cargo/credentials.toml", "~/.config/gh/hosts.yml",
    "~/.docker/config.json",
)

# Seconds between SIGTERM and SIGKILL at the time limit.
KILL_GRACE = 2.0
# Bytes of each output stream kept when no output_limit is given.
OUTPUT_LIMIT = 16 << 20
# Seconds the output pipes are still read once every process of the run is
# gone: only a process outside the run (one the command handed a pipe to
# over a unix socket) can keep them open longer, and it is not waited for.
DRAIN_SECONDS = 1.0
READ_CHUNK = 1 << 16
# The kernel's limit on one argument or environment string, with its NUL.
MAX_ARG_STRLEN = 32 * 4096
_SUPERVISOR = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "_supervisor.py")


@dataclasses.dataclass(frozen=True)
class RunResult:
    """What a run came to. Every process of the run is gone by now.

    args: the command as given; returncode: as subprocess's, negative for a
    signal; stdout, stderr: the first output_limit bytes of each (str when
    the run was asked for text; stderr None with stderr=STDOUT);
    stdout_dropped, stderr_dropped: bytes read past the cap and not kept;
    timed_out: the time limit ended it; leftovers: processes the command
    started that were still alive when it ended (or at the limit), killed
    then; output_cut: one of them still held the output pipes, so what it
    would have written is missing; elapsed: seconds from the start to the
    last reap; containment: "cgroup" when the run had a cgroup that was
    killed whole, "sweep" when the supervisor swept the processes. A run whose launcher failed raises LauncherError instead.
    """
    args: Sequence
    returncode: int
    stdout: Union[bytes, str]
    stderr: Union[bytes, str, None]
    stdout_dropped: int
    stderr_dropped: int
    output_limit: Optional[int]
    timed_out: bool
    leftovers: int
    output_cut: bool
    elapsed: float
    containment: str
    launcher_failure: Optional[LauncherFailure] = None

    @property
    def truncated(self) -> bool:
        return self.stdout_dropped > 0 or self.stderr_dropped > 0

    def check_returncode(self) -> None:
        """Raises CommandFailed unless the command ended with status 0."""
        if self.returncode != 0 or self.timed_out:
            raise CommandFailed(self)


class Session:
    """Runs that share what they must remember: the folders they made
    writable. A confined command may plant symbolic links in its roots, so
    no later root of the session is resolved through a link there, nor lies
    strictly beneath one. Scratch roots are remembered only while their run
    lasts; they are gone after it. `forget()` ends that for a folder (once
    the caller has checked it) or for all of them.
    """

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._roots = set()
        self._scratch = set()

    @property
    def writable(self) -> frozenset:
        with self._lock:
            return frozenset(self._roots | self._scratch)

    def forget(self, path: Optional[Path] = None) -> None:
        with self._lock:
            if path is None:
                self._roots.clear()
            else:
                self._roots.discard(os.path.realpath(os.fsencode(path)))

    def resolve_roots(self, roots: Iterable[Path], *,
                      allow_home: bool = False) -> list:
        """The roots, checked and resolved against this session's runs."""
        return resolve_roots(roots, self.writable, allow_home=allow_home)

    def run(self, args: Sequence, *, mode: str, roots: Iterable[Path] = (),
            cwd: Optional[Path] = None, env: Optional[Mapping] = None,
            pass_env: Optional[Iterable[str]] = None,
            time_limit: Optional[float] = None,
            output_limit: Optional[int] = OUTPUT_LIMIT,
            launcher: Optional[Path] = None, allow_home: bool = False,
            scratch_parent: Optional[Path] = None,
            kill_grace: float = KILL_GRACE,
            scopes: Optional[Iterable[str]] = None,
            allowed_sockets: Iterable[Path] = (),
            hide: Iterable[Path] = (), read: Iterable[Path] = (),
            input: Union[bytes, str, None] = None,
            stderr: Optional[int] = None, text: bool = False,
            encoding: Optional[str] = None, errors: Optional[str] = None,
            check: bool = False,
            on_output: Optional[Callable[[str, bytes], None]] = None,
            pids_limit: Optional[int] = None,
            memory_limit: Optional[int] = None,
            cpu_limit: Optional[float] = None) -> RunResult:
        """Runs `args` confined; see the module's run()."""
        words = _check_args(args)
        if mode not in MODES:
            raise ValueError(f"mode must be one of {MODES}, not {mode!r}")
        roots = list(roots)
        if mode == "read-only" and roots:
            raise ValueError("read-only mode takes no roots")
        if ((time_limit is not None and not time_limit > 0)
                or (output_limit is not None and output_limit < 0)
                or kill_grace < 0):
            raise ValueError("time_limit must be positive, output_limit and "
                             "kill_grace not negative")
        if stderr not in (None, STDOUT):
            raise ValueError("stderr may only be None or STDOUT")
        limits = {name: value for name, value in (
            ("pids", pids_limit), ("memory", memory_limit),
            ("cpu", cpu_limit)) if value is not None}
        if any(not value > 0 for value in limits.values()):
            raise ValueError("limits must be positive")
        text = text or encoding is not None or errors is not None
        if isinstance(input, str):
            input = input.encode(encoding or "utf-8", errors or "strict")
        _check_cwd(cwd)
        hidden = [_absolute(path, "hide") for path in hide]
        readable = [_absolute(path, "read") for path in read]
        path = find_launcher(launcher)
        verdict = probe(path)
        if not verdict.supported:
            raise ConfinementUnavailable(verdict)
        if scopes is None:
            scopes = ("signals",) if "signals" in verdict.scopes else ()

        resolved = self.resolve_roots(roots, allow_home=allow_home)
        environment = _environment(env, pass_env, None)
        _check_sizes(words, environment)
        try:
            cgroup = containment.make_run_cgroup(
                f"qls-run-{os.getpid()}-{uuid.uuid4().hex[:12]}", limits)
        except LookupError as error:
            raise LimitUnavailable(str(error)) from None
        scratch = None
        try:
            if mode == "workspace-write":
                scratch = make_scratch(
                    scratch_parent or tempfile.gettempdir(),
                    self.writable | set(resolved))
            with self._lock:
                self._roots.update(resolved)
                if scratch is not None:
                    self._scratch.add(scratch)
            environment = _environment(env, pass_env, scratch)
            launcher_words = _launcher_argv(
                path, mode, resolved + ([scratch] if scratch else []), scopes,
                allowed_sockets, hidden, readable, words)
            outcome = _supervised(launcher_words, cwd, environment,
                                  time_limit, output_limit, kill_grace,
                                  cgroup, scratch, input, stderr == STDOUT,
                                  on_output)
        finally:
            if cgroup is not None:
                containment.remove_cgroups(cgroup.dirs)
            if scratch is not None:
                containment.remove_tree(scratch)
                with self._lock:
                    self._scratch.discard(scratch)
        return _result(args, outcome, output_limit, text, encoding, errors,
                       check)


def _check_args(args):
    if isinstance(args, (str, bytes, os.PathLike)):
        raise TypeError("args must be a sequence of words, not one string "
                        "(there is no shell: pass [\"sh\", \"-c\", text] "
                        "for one)")
    words = [os.fsencode(word) for word in args]
    if not words:
        raise ValueError("args is empty")
    return words


def _check_cwd(cwd):
    """The working folder's errors, raised as subprocess raises them."""
    if cwd is None:
        return
    try:
        mode = os.stat(cwd).st_mode
    except FileNotFoundError:
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT),
                                cwd) from None
    if not stat.S_ISDIR(mode):
        raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR),
                                 cwd)
    if not os.access(cwd, os.X_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), cwd)


def _check_sizes(words, environment):
    """E2BIG, raised here rather than by the launcher's exec."""
    strings = list(words) + [k + b"=" + v for k, v in environment.items()]
    too_long = next((s for s in strings if len(s) + 1 > MAX_ARG_STRLEN), None)
    total = sum(len(s) + 1 + 8 for s in strings)
    try:
        most = os.sysconf("SC_ARG_MAX")
    except (OSError, ValueError):
        most = 1 << 21
    if too_long is not None or total > most:
        shown = os.fsdecode((too_long or strings[0])[:40])
        raise OSError(errno.E2BIG, os.strerror(errno.E2BIG), shown)


def _absolute(path, option):
    """`path` with "~" expanded; for hide, resolved as well (the launcher
    takes no link, "." or ".." there), so that a secret behind a link is
    hidden where it is."""
    expanded = os.path.expanduser(os.fsdecode(path))
    if not expanded.startswith("/"):
        raise ValueError(f"{option} takes absolute paths, not {expanded!r}")
    if option == "hide":
        expanded = os.path.realpath(expanded)
    return os.fsencode(expanded)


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
            base[os.fsencode(name)] = os.path.join(scratch,
                                                   os.fsencode(folder))
    return base


def _launcher_argv(path, mode, roots, scopes, allowed_sockets, hidden,
                   readable, words):
    out = [os.fsencode(path), b"--mode", mode.encode(), b"--report-fd",
           b"@REPORT@"]
    for root in roots:
        out += [b"--root", root]
    for scope in scopes:
        out += [b"--scope", os.fsencode(scope)]
    for socket_path in allowed_sockets:
        out += [b"--allow-socket", os.fsencode(socket_path)]
    for hidden_path in hidden:
        out += [b"--hide", hidden_path]
    for folder in readable:
        out += [b"--read", folder]
    return out + [b"--"] + words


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

    def __init__(self, limit, name=None, on_output=None):
        self.limit = limit
        self.kept = bytearray()
        self.dropped = 0
        self.name = name
        self.on_output = on_output

    def add(self, data):
        if self.on_output is not None:
            self.on_output(self.name, data)
        if self.limit is None:
            self.kept += data
            return
        kept = data[:self.limit - len(self.kept)]
        self.kept += kept
        self.dropped += len(data) - len(kept)


class _Outcome(NamedTuple):
    answer: dict
    stdout: _Capture
    stderr: Optional[_Capture]
    report: bytes


def _supervised(words, cwd, environment, time_limit, output_limit,
                kill_grace, cgroup, scratch, input, merged, on_output):
    names = ["control", "result", "stdout", "report"]
    if not merged:
        names.append("stderr")
    if input is not None:
        names.append("stdin")
    started = time.monotonic()
    pipes = {name: _pipe() for name in names}
    given = [pipes[name][1] for name in names if name in
             ("stdout", "stderr", "report")]
    if input is not None:
        given.append(pipes["stdin"][0])
    report_fd = pipes["report"][1]
    request = {
        "argv": [str(report_fd).encode() if w == b"@REPORT@" else w
                 for w in words],
        "env": dict(environment),
        "cwd": None if cwd is None else os.fsencode(cwd),
        "stdin": pipes["stdin"][0] if input is not None else None,
        "stdout": pipes["stdout"][1],
        "stderr": pipes["stdout" if merged else "stderr"][1],
        "report": report_fd,
        "time_limit": time_limit,
        "kill_grace": kill_grace,
        "cgroup": None if cgroup is None else cgroup.as_request(),
        "scratch": scratch,
    }
    supervisor = None
    try:
        # The supervisor runs isolated from PYTHON* variables and user site
        # folders, in a session of its own, so that a terminal's SIGINT
        # reaches this process, which then closes the control pipe.
        supervisor = subprocess.Popen(
            [sys.executable or "/usr/bin/python3", "-I", "-S"]
            + (["-B"] if sys.dont_write_bytecode else []) + [_SUPERVISOR],
            stdin=pipes["control"][0], stdout=pipes["result"][1],
            stderr=pipes["result"][1], pass_fds=given, close_fds=True,
            start_new_session=True)
    finally:
        for fd in given:
            os.close(fd)
        os.close(pipes["control"][0])
        os.close(pipes["result"][1])
        if supervisor is None:
            os.close(pipes["control"][1])
            for name in names:
                if name not in ("control", "stdin"):
                    os.close(pipes[name][0])
            if input is not None:
                os.close(pipes["stdin"][1])
    control = pipes["control"][1]
    captures = {"stdout": _Capture(output_limit, "stdout", on_output),
                "report": _Capture(1 << 16), "result": _Capture(1 << 20)}
    if not merged:
        captures["stderr"] = _Capture(output_limit, "stderr", on_output)
    try:
        try:
            # The supervisor reads the request whole before anything else.
            data = marshal.dumps(request)
            data = b"%d\n" % len(data) + data
            while data:
                data = data[os.write(control, data):]
        except BrokenPipeError:
            pass
        def on_result_end():
            if _answer(captures["result"]) is None:
                # The supervisor died before it could end the run.
                _end_abandoned(_lines(captures["result"]), cgroup)

        # The drain ends by the run's bound as well.
        bound = (float("inf") if time_limit is None
                 else started + time_limit + kill_grace + 1 - 0.25)
        _read_all({pipes[name][0]: captures[name] for name in captures},
                  pipes["result"][0],
                  pipes["stdin"][1] if input is not None else None, input,
                  on_result_end, bound)
    finally:
        # Closed, the control pipe tells the supervisor to kill everything;
        # after a normal end it has already done so.
        os.close(control)
        supervisor.wait()
    elapsed = time.monotonic() - started
    lines = _lines(captures["result"])
    answer = _answer(captures["result"])
    if answer is None:
        _end_abandoned(lines, cgroup)
        raise SupervisorError(
            "\n".join(lines) or f"the supervisor ended with status "
            f"{supervisor.returncode}; every process of the run was "
            f"killed") from None
    if answer.get("error"):
        if answer.get("errno") is not None:
            raise OSError(answer["errno"], answer["error"])
        raise SupervisorError(answer["error"])
    answer["elapsed"] = elapsed
    return _Outcome(answer, captures["stdout"], captures.get("stderr"),
                    bytes(captures["report"].kept))


def _lines(capture):
    return bytes(capture.kept).decode("utf-8", "replace").strip().splitlines()


def _answer(capture):
    """The supervisor's final answer, or None when it gave none."""
    try:
        answer = ast.literal_eval(_lines(capture)[-1])
    except (ValueError, SyntaxError, IndexError, MemoryError, RecursionError):
        return None
    return answer if isinstance(answer, dict) and "returncode" in answer \
        else None


def _end_abandoned(lines, cgroup):
    """What a killed supervisor could not do: the run's cgroup killed, or
    at least the command's process group."""
    if cgroup is not None and cgroup.kill_dir:
        containment.kill_cgroup(cgroup.kill_dir, time.monotonic() + 1)
        return
    for line in lines:
        try:
            os.killpg(ast.literal_eval(line)["pid"], 9)
        except (ValueError, SyntaxError, KeyError, TypeError, OSError):
            continue


def _read_all(captures, result_fd, input_fd, data, on_result_end, bound):
    """Reads every pipe to its end, writing `data` to `input_fd` meanwhile;
    gives up on the others DRAIN_SECONDS after the supervisor's own pipe
    ends, which it does once every process of the run is gone (or at
    `bound`, if that comes first, but never sooner than 0.1 s after)."""
    drain_until = None
    with selectors.DefaultSelector() as selector:
        for fd in captures:
            selector.register(fd, selectors.EVENT_READ)
        if input_fd is not None:
            os.set_blocking(input_fd, False)
            selector.register(input_fd, selectors.EVENT_WRITE)
            data = memoryview(data)
        try:
            while [key for key in selector.get_map().values()
                   if key.fd != input_fd]:
                timeout = None
                if drain_until is not None:
                    timeout = drain_until - time.monotonic()
                    if timeout <= 0:
                        break
                for key, _ in selector.select(timeout):
                    if key.fd == input_fd:
                        try:
                            data = data[os.write(input_fd, data[:1 << 16]):]
                        except BlockingIOError:
                            continue
                        except BrokenPipeError:
                            data = data[:0]
                        if not data:
                            selector.unregister(input_fd)
                            os.close(input_fd)
                            input_fd = None
                        continue
                    chunk = os.read(key.fd, READ_CHUNK)
                    if chunk:
                        captures[key.fd].add(chunk)
                        continue
                    selector.unregister(key.fd)
                    if key.fd == result_fd:
                        on_result_end()
                        now = time.monotonic()
                        drain_until = max(now + 0.1, min(
                            now + DRAIN_SECONDS, bound))
        finally:
            for fd in captures:
                os.close(fd)
            if input_fd is not None:
                os.close(input_fd)


def _result(args, outcome, output_limit, text, encoding, errors, check):
    answer = outcome.answer
    returncode = answer["returncode"]
    failure = parse_report(outcome.report, returncode)
    stdout = bytes(outcome.stdout.kept)
    stderr = None if outcome.stderr is None else bytes(outcome.stderr.kept)
    if text:
        decode = (lambda data: None if data is None else data.decode(
            encoding or "utf-8", errors or "strict"))
        stdout, stderr = decode(stdout), decode(stderr)
    result = RunResult(
        args, returncode, stdout, stderr, outcome.stdout.dropped,
        0 if outcome.stderr is None else outcome.stderr.dropped,
        output_limit, answer["timed_out"], answer["leftovers"],
        answer["output_cut"], answer["elapsed"], answer["containment"],
        failure)
    if failure is not None:
        raise LauncherError(failure, result)
    if check:
        result.check_returncode()
    return result
