# SPDX-License-Identifier: Apache-2.0
"""What the client raises."""

import os
import subprocess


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


class LimitUnavailable(Error):
    """A pids, memory or CPU limit was asked for, and no cgroup of this
    process can carry it: nothing was run."""


class SupervisorError(Error):
    """The supervisor process failed; what it said is the message. Every
    process of the run is gone all the same."""


class LauncherError(Error):
    """The launcher ended by itself (statuses 120, 121, 126, 127): the
    command never ran, confined or not. `failure` is its report,
    `result` the run's RunResult."""

    def __init__(self, failure, result):
        super().__init__(f"the launcher failed at step {failure.step} with "
                         f"status {failure.status}: {failure.message}")
        self.failure = failure
        self.result = result


class CommandFailed(Error, subprocess.CalledProcessError):
    """check=True, and the command ended with a status other than 0 (or
    by a signal, or at its time limit)."""

    def __init__(self, result):
        subprocess.CalledProcessError.__init__(
            self, result.returncode, result.args, result.stdout,
            result.stderr)
        self.result = result

    def __str__(self):
        text = subprocess.CalledProcessError.__str__(self)
        return text + (" (at its time limit)" if self.result.timed_out
                       else "")
