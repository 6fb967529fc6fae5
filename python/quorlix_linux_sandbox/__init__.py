# SPDX-License-Identifier: Apache-2.0
"""Run commands confined by quorlix-linux-sandbox, as a careful caller must.

    verdict = probe()                 # once per launcher binary, cached
    result = run(["make", "test"], mode="workspace-write", roots=[workspace],
                 cwd=workspace, time_limit=600)

`run` checks and resolves the roots, gives the run a scratch root of its own
(with TMPDIR, TMP, TEMP and the caches of pip, npm, ccache and XDG in it,
while HOME stays the user's, read-only), starts the launcher in a new session
with standard input from /dev/null (or `input`), reads its output without
ever blocking past the time limit and without keeping more than the cap,
ends the run at the limit (SIGTERM, then SIGKILL), and returns only once
every process the command started is gone, those that called setsid
included. The launcher runs under a small supervisor process, a child
subreaper, in a cgroup of its own where this process may make one (killed
whole with cgroup.kill) and otherwise swept: its process group killed, then
every descendant stopped and killed. The launcher's own failures come from
its report channel (--report-fd), never from guessing at the command's
output, and raise LauncherError.

A Session keeps what its runs must remember (the folders they made
writable); run() and resolve_roots() use one of the module's own.

Standard library only; CPython 3.9 and later; Linux, with /proc mounted.
"""

from ._errors import (CommandFailed, ConfinementUnavailable, Error,
                      LauncherError, LauncherNotFound, LimitUnavailable,
                      RootRefused, SupervisorError)
from ._probe import ProbeVerdict, find_launcher, parse_probe, probe
from ._report import (LAUNCHER_STATUSES, PROGRAM_NAME, REPORT_STEPS,
                      LauncherFailure, parse_report)
from ._roots import SCRATCH_VARIABLES
from ._pipes import DRAIN_SECONDS
from ._run import (BASIC_ENVIRONMENT, HOME_SECRETS, KILL_GRACE, MODES,
                   OUTPUT_LIMIT, STDOUT, RunResult, Session)

__version__ = "0.35.0"

__all__ = [
    "__version__", "PROGRAM_NAME", "MODES", "BASIC_ENVIRONMENT",
    "SCRATCH_VARIABLES", "HOME_SECRETS", "REPORT_STEPS", "LAUNCHER_STATUSES",
    "KILL_GRACE", "OUTPUT_LIMIT", "DRAIN_SECONDS", "STDOUT",
    "Error", "LauncherNotFound", "ConfinementUnavailable", "RootRefused",
    "LimitUnavailable", "SupervisorError", "LauncherError", "CommandFailed",
    "ProbeVerdict", "LauncherFailure", "RunResult", "Session",
    "find_launcher", "probe", "parse_probe", "parse_report", "resolve_roots",
    "run", "run_async",
]

_session = Session()


def resolve_roots(roots, *, allow_home=False):
    """The roots, checked and resolved, as bytes; raises RootRefused.

    Each must be an absolute path of an existing directory. Links are
    followed, except a link in a folder that a confined run of the module's
    session could write. Refused: a root beneath another root of the same
    run, or beneath a folder an earlier or concurrent run could write (the
    command could have replaced it by a link since); "/", the user's home
    and any folder that holds it, unless `allow_home`. Duplicates count
    once.
    """
    return _session.resolve_roots(roots, allow_home=allow_home)


def run(args, **options) -> RunResult:
    """Runs `args` confined and returns a RunResult once all of it is gone.

    args: a sequence of words (a str or bytes is refused with TypeError:
        there is no shell).
    mode: "workspace-write" makes `roots` and a fresh scratch root writable;
        "read-only" makes nothing writable, takes no roots and so gets no
        scratch root either: a command that needs a temporary folder (gcc,
        pytest) wants "workspace-write" with no roots.
    roots: directories the command may write; see resolve_roots.
    cwd: the command's working folder (default: this process's); one that
        is missing, not a folder or not enterable raises as subprocess does.
    env: the base environment (default: this process's); pass_env, when
        given, keeps only those names of it (BASIC_ENVIRONMENT, say).
    time_limit: seconds, None (the default) for none; at the limit SIGTERM
        to the command's process group and every process of its cgroup,
        and SIGKILL to all of the run `kill_grace` seconds later. run()
        returns within time_limit + kill_grace + 1 s whatever the command
        does.
    output_limit: bytes of standard output, and as many of standard error,
        kept (OUTPUT_LIMIT by default, None for no cap); the rest is read
        and counted, not kept.
    input: bytes (or str) given on standard input; stderr=STDOUT: one
        stream, in order; text, encoding, errors: decode the output;
        check: raise CommandFailed unless the command ended with 0.
    on_output: called with ("stdout" or "stderr", bytes) as output arrives.
    scopes: passed on as --scope; None (the default) gives "signals" where
        the kernel has it (Landlock ABI 6), so that the command cannot
        signal the supervisor or the user's other processes.
    allowed_sockets: passed on as --allow-socket.
    hide: paths the command may not read, list or write (--hide);
        HOME_SECRETS is a preset ("~" is the home folder).
    read: folders beneath which alone reading is granted (--read).
    pids_limit, memory_limit (bytes), cpu_limit (CPUs, 1.5 say): limits of
        the run's cgroup; LimitUnavailable where none can carry them.

    Raises ConfinementUnavailable when the probe says no (nothing runs
    unconfined here: the fallback is the caller's choice), LauncherError
    when the launcher ended by itself (the command never ran), RootRefused,
    LauncherNotFound, TypeError and ValueError for arguments that make no
    sense, and OSError for what the exec would refuse (E2BIG).
    """
    return _session.run(args, **options)


async def run_async(args, **options) -> RunResult:
    """run(), awaited, with the same options: each run has a thread of its
    own, so one event loop serves any number of them at once. A cancelled
    await ends the run at once, everything it started killed and reaped,
    and then raises CancelledError."""
    return await _session.run_async(args, **options)
