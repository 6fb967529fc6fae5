# SPDX-License-Identifier: Apache-2.0
"""The probe: whether this launcher can confine on this kernel, and how."""

import json
import os
import subprocess
import threading
from typing import NamedTuple, Optional, Tuple

from ._report import PROGRAM_NAME, REPORT_PREFIX, landlock_cause

CANNOT_CONFINE_PREFIX = REPORT_PREFIX + "cannot confine: "
PROBE_SECONDS = 10.0
# The launcher's reason for a version query that failed, whatever its errno.
_NO_LANDLOCK = "this kernel has no Landlock"
# landlock_create_ruleset, one number on every architecture the launcher runs
# on, and its flag that asks for the ABI version.
_LANDLOCK_CREATE_RULESET = 444
_LANDLOCK_CREATE_RULESET_VERSION = 1

# The Landlock ABI from which each --scope is given.
SCOPE_ABI = (("signals", 6), ("abstract-sockets", 6), ("path-sockets", 9))
# The ABI from which each kind of network access is denied.
NETWORK_ABI = (("tcp", 4), ("udp", 10))


class ProbeVerdict(NamedTuple):
    """The launcher's answer to --probe, checked.

    `supported` is true only when the status is 0 and the line is exactly
    the documented one; `reason` then is None, and otherwise says why not:
    the launcher's own reason (the text after "cannot confine: "), or what
    was wrong with its answer. `line` is what the probe wrote, as bytes.
    `scopes` are the --scope values this kernel gives (run()'s `scopes=`),
    `network` the kinds of network access it denies ("tcp", "udp").
    """
    version: Optional[str]
    landlock_abi: int
    supported: bool
    reason: Optional[str]
    line: bytes
    scopes: Tuple[str, ...] = ()
    network: Tuple[str, ...] = ()


def given_from(abi: int, table) -> Tuple[str, ...]:
    return tuple(name for name, first in table if abi >= first)


def parse_probe(out: bytes, err: bytes, status: int) -> ProbeVerdict:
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
        return ProbeVerdict(version, abi, True, None, out,
                            given_from(abi, SCOPE_ABI),
                            given_from(abi, NETWORK_ABI))
    first = err.decode("utf-8", "replace").partition("\n")[0]
    if status == 120 and first.startswith(CANNOT_CONFINE_PREFIX):
        return refuse(first[len(CANNOT_CONFINE_PREFIX):], version, abi)
    return refuse(f"probe status {status}", version, abi)


def explain_no_landlock(verdict: ProbeVerdict,
                        query_errno: Optional[int]) -> ProbeVerdict:
    """The verdict with the cause of a failed Landlock query in its reason.

    The launcher's probe says "this kernel has no Landlock" whatever the
    query's errno; when the query fails here with EPERM, a container's
    profile hides a Landlock that is there, and the fix is another.
    """
    cause = landlock_cause(query_errno)
    if (verdict.supported or cause is None or verdict.reason is None
            or not verdict.reason.startswith(_NO_LANDLOCK)
            or query_errno in (None, 38)):
        return verdict
    return verdict._replace(reason=cause)


def query_landlock_errno() -> Optional[int]:
    """The errno of this process's own Landlock version query, or None
    when it answers (or cannot be made)."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        answer = libc.syscall(ctypes.c_long(_LANDLOCK_CREATE_RULESET), None,
                              ctypes.c_size_t(0),
                              ctypes.c_uint32(_LANDLOCK_CREATE_RULESET_VERSION))
    except (ImportError, OSError, AttributeError):
        return None
    return ctypes.get_errno() if answer < 0 else None


def find_launcher(launcher=None) -> str:
    """The launcher's absolute path: `launcher`, or PROGRAM_NAME in PATH.

    A bare name is looked up in PATH once, here, and then always run by its
    absolute path, so that a later change of PATH or of the working folder
    cannot swap it for another program.
    """
    import shutil
    from ._errors import LauncherNotFound
    name = PROGRAM_NAME if launcher is None else os.fsdecode(launcher)
    found = name if "/" in name else shutil.which(name)
    if found is None or not os.access(found, os.X_OK) or os.path.isdir(found):
        raise LauncherNotFound(f"no launcher at {name}")
    return os.path.abspath(found)


_probe_lock = threading.Lock()
_probe_cache = {}


def probe(launcher=None) -> ProbeVerdict:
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


def _run_probe(path: str) -> ProbeVerdict:
    try:
        done = subprocess.run([path, "--probe"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, timeout=PROBE_SECONDS)
    except subprocess.TimeoutExpired:
        return ProbeVerdict(None, 0, False,
                            f"the probe gave no answer in {PROBE_SECONDS:g} s",
                            b"")
    verdict = parse_probe(done.stdout, done.stderr, done.returncode)
    if not verdict.supported and verdict.landlock_abi == 0:
        verdict = explain_no_landlock(verdict, query_landlock_errno())
    return verdict
