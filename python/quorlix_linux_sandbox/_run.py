# SPDX-License-Identifier: Apache-2.0
"""The run: a session's roots, the caller's mistakes refused, the launcher's
command line, and the result."""

import dataclasses
import errno
import os
import stat
import subprocess
import tempfile
import threading
import uuid
from typing import (Callable, Iterable, Mapping, Optional,
                    Sequence, Union)

from . import _containment as containment
from ._errors import (CommandFailed, ConfinementUnavailable, LauncherError,
                      LimitUnavailable)
from ._pipes import supervised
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
# The kernel's limit on one argument or environment string, with its NUL.
MAX_ARG_STRLEN = 32 * 4096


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
            cpu_limit: Optional[float] = None, _stop_fd=None) -> RunResult:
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
        # What exec will be given, but for the scratch root's name.
        _check_sizes(_launcher_argv(path, mode, resolved, scopes,
                                    allowed_sockets, hidden, readable, words),
                     _environment(env, pass_env, b"/" + b"x" * 40))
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
            outcome = supervised(launcher_words, cwd, environment,
                                  time_limit, output_limit, kill_grace,
                                  cgroup, scratch, input, stderr == STDOUT,
                                  on_output, _stop_fd)
        finally:
            if cgroup is not None:
                containment.remove_cgroups(cgroup.dirs)
            if scratch is not None:
                containment.remove_tree(scratch)
                with self._lock:
                    self._scratch.discard(scratch)
        return _result(args, outcome, output_limit, text, encoding, errors,
                       check)

    async def run_async(self, args: Sequence, **options) -> RunResult:
        """run(), awaited. Each run has a thread of its own, so that one
        event loop serves any number at once; a cancelled await ends the
        run at once (everything killed and reaped, as when the caller
        dies) and then raises CancelledError."""
        import asyncio
        loop = asyncio.get_running_loop()
        done = loop.create_future()
        stop_read, stop_write = os.pipe2(os.O_CLOEXEC)

        def settle(result, error):
            if not done.cancelled():
                if error is None:
                    done.set_result(result)
                else:
                    done.set_exception(error)

        def target():
            try:
                result = self.run(args, _stop_fd=stop_read, **options)
            except BaseException as error:  # handed to the awaiting task
                loop.call_soon_threadsafe(settle, None, error)
            else:
                loop.call_soon_threadsafe(settle, result, None)
            finally:
                os.close(stop_read)

        threading.Thread(target=target, daemon=True).start()
        try:
            return await asyncio.shield(done)
        except asyncio.CancelledError:
            os.write(stop_write, b"\n")
            try:
                await done
            except Exception:
                pass
            raise
        finally:
            os.close(stop_write)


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
