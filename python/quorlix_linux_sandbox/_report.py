# SPDX-License-Identifier: Apache-2.0
"""The launcher's report line: what it says when it ends by itself."""

import errno as _errno
import json
from typing import NamedTuple, Optional

PROGRAM_NAME = "quorlix-linux-sandbox"
REPORT_PREFIX = PROGRAM_NAME + ": "

# The steps a report line may name, in the order the launcher takes them.
REPORT_STEPS = ("usage", "roots", "sockets", "hide", "landlock_query",
                "filter_build", "landlock", "filter_install", "launch",
                "print")

# The statuses of the launcher's own failures: the command never ran.
LAUNCHER_STATUSES = (120, 121, 126, 127)

# What a landlock_query errno means, said where the launcher's one message
# ("this kernel has no Landlock") would send the user to the wrong fix.
_QUERY_CAUSES = {
    _errno.ENOSYS: "the kernel has no Landlock (absent before Linux 5.13 or "
                   "not built in)",
    _errno.EOPNOTSUPP: "Landlock is built in but disabled at boot (`lsm=` "
                       "without `landlock`)",
    _errno.EPERM: "the kernel has Landlock, but the Landlock calls are "
                  "refused here, usually by a container's seccomp profile: "
                  "allow landlock_create_ruleset, landlock_add_rule and "
                  "landlock_restrict_self in it",
}


def landlock_cause(number: Optional[int]) -> Optional[str]:
    """What a Landlock version query's errno says about the setting."""
    return _QUERY_CAUSES.get(number) if number is not None else None


class LauncherFailure(NamedTuple):
    """The launcher's report line: it ended by itself; the command never ran.

    `step` is one of REPORT_STEPS ("unknown" when the line was not the
    documented one); `errno` is the system error number or None; for the
    "landlock_query" step it tells the cases apart (see `cause`).
    """
    status: int
    step: str
    errno: Optional[int]
    message: str

    @property
    def cause(self) -> Optional[str]:
        """For a failed Landlock query, which of its causes it was."""
        return landlock_cause(self.errno) if self.step == "landlock_query" \
            else None


def parse_report(data: bytes, status: int) -> Optional[LauncherFailure]:
    """The launcher's failure from what its report descriptor carried.

    Nothing at all means that the command started (the exec closed the
    descriptor): None. Anything else means that the launcher ended by itself;
    a line that is not the documented one is still a failure, of step
    "unknown", with the exit status `status`. A step this client does not
    know (a newer launcher's) keeps its name, errno and message.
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
                or not isinstance(report["step"], str)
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
