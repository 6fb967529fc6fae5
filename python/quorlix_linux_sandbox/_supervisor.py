# SPDX-License-Identifier: Apache-2.0
"""The supervisor: a process of its own between the caller and the launcher.

Unless the run has a cgroup that can be killed whole, it is a child
subreaper, so that every descendant of the command whose parent dies,
setsid or not, becomes its child and none can slip away to init. It starts the launcher in a new session (and in the run's cgroups),
ends the session's process group at the time limit, and once the
launcher's process (by then the command) has ended, kills and reaps
everything left: the whole cgroup at once where the run has one, and
otherwise by the sweep. Then it removes the run's cgroups and scratch root,
and only then answers; so when the caller reads its answer, nothing the
command started is alive. Its standard input is the control pipe: the
request, then end-of-file when the caller closes it or dies, which makes it
kill everything at once.

Run as a script (`python3 -I -S _supervisor.py`), with nothing imported but
what it needs, since every run starts one: the request comes marshalled
(its length on a line, then the bytes), the answers go out as Python
literals, one a line, and neither json nor selectors is imported.
"""

import marshal
import os
import select
import signal
import sys
import time

if __package__:
    from . import _containment as containment
else:  # run as a script, beside the module
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import _containment as containment

PR_SET_CHILD_SUBREAPER = 36
READ_CHUNK = 1 << 16
# Seconds the final sweep may spend stopping processes before it kills
# whatever it has found, and a cgroup's kill may take before the sweep
# takes over.
SWEEP_SECONDS = 0.5
# How long the members of a timed-out run's process group get to die of
# the SIGTERM they were sent before the sweep counts who is left.
SETTLE_SECONDS = 0.05


class _Abort(Exception):
    pass


def _abort(signum, frame):
    raise _Abort


def _become_subreaper():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, ctypes.c_ulong(1),
                  ctypes.c_ulong(0), ctypes.c_ulong(0),
                  ctypes.c_ulong(0)) != 0:
        return os.strerror(ctypes.get_errno())
    return None


def _start(request, cgroup_dirs):
    """Forks and execs the launcher; its pid, or raises OSError."""
    argv, env, cwd = request["argv"], request["env"], request["cwd"]
    keep = request["report"]
    errors_read, errors_write = os.pipe2(os.O_CLOEXEC)
    pid = os.fork()
    if pid == 0:
        stage = "setsid"
        try:
            os.close(errors_read)
            os.setsid()
            stage = "cgroup"
            containment.join_cgroups(cgroup_dirs)
            stage = "streams"
            if request["stdin"] is None:
                os.dup2(os.open("/dev/null", os.O_RDONLY), 0)
            else:
                os.dup2(request["stdin"], 0)
            os.dup2(request["stdout"], 1)
            os.dup2(request["stderr"], 2)
            os.set_inheritable(keep, True)
            for fd in os.listdir("/proc/self/fd"):
                if int(fd) > 2 and int(fd) not in (keep, errors_write):
                    try:
                        os.close(int(fd))
                    except OSError:
                        pass
            if cwd is not None:
                stage = "cwd"
                os.chdir(cwd)
            for signum in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGTERM,
                           signal.SIGINT, signal.SIGHUP):
                signal.signal(signum, signal.SIG_DFL)
            stage = "exec"
            os.execve(argv[0], argv, env)
        except OSError as error:
            os.write(errors_write, f"{stage}:{error.errno}".encode())
        finally:
            os._exit(127)
    os.close(errors_write)
    try:
        said = b""
        while True:
            data = os.read(errors_read, 256)
            if not data:
                break
            said += data
    finally:
        os.close(errors_read)
    if said:
        os.waitpid(pid, 0)
        stage, _, number = said.decode().partition(":")
        raise OSError(int(number), f"{stage}: {os.strerror(int(number))}")
    return pid


def _signal_run(pid, cgroup, signum):
    """`signum` to the command's process group and every cgroup member."""
    try:
        os.killpg(pid, signum)
    except OSError:
        pass
    if cgroup is not None and cgroup["kill_dir"]:
        for member in containment.cgroup_members(cgroup["kill_dir"]):
            try:
                os.kill(member, signum)
            except OSError:
                pass


def _wait_for(pid, control, deadline, kill_grace, cgroup):
    """Waits for the launcher's process until `deadline` (on time.monotonic(),
    None for no limit), then its grace period; returns (wait status or None
    when it is still alive, timed out)."""
    if deadline is None:
        deadline = float("inf")
    timed_out = False
    try:
        pidfd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pidfd = None
    poller = select.poll()
    poller.register(control, select.POLLIN)
    if pidfd is not None:
        poller.register(pidfd, select.POLLIN)
    try:
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return status, timed_out
            now = time.monotonic()
            if now >= deadline:
                if timed_out:
                    return None, True
                timed_out = True
                _signal_run(pid, cgroup, signal.SIGTERM)
                _signal_run(pid, cgroup, signal.SIGCONT)
                deadline = now + kill_grace
                continue
            timeout = None if deadline == float("inf") else deadline - now
            if pidfd is None:
                # No pidfd (a kernel before 5.3, or a filter that
                # refuses it): the launcher's end is polled for.
                timeout = 0.05 if timeout is None else min(timeout, 0.05)
            for fd, _ in poller.poll(None if timeout is None
                                     else max(0, timeout) * 1000):
                if fd == control and not os.read(control, 4096):
                    return None, timed_out  # the caller is gone
    finally:
        if pidfd is not None:
            os.close(pidfd)


def _end_everything(pid, cgroup, inodes, answer):
    """Kills and reaps every process of the run. Returns (how many there
    were besides the launcher's own, whether one held the output pipes)."""
    found, cut = set(), False
    killed = False
    if cgroup is not None and cgroup["kill_dir"]:
        folder = cgroup["kill_dir"]
        killed = True
        if containment.cgroup_members(folder):
            containment.freeze_cgroup(folder)
            found = set(containment.cgroup_members(folder))
            cut = any(containment.holds_pipe(member, inodes)
                      for member in found - {pid})
            killed = containment.kill_cgroup(
                folder, time.monotonic() + SWEEP_SECONDS)
    answer["containment"] = "cgroup" if killed else "sweep"
    if killed:
        containment.kill_children()
    else:
        if answer["timed_out"]:
            containment.settle_group(pid, time.monotonic() + SETTLE_SECONDS)
        swept, swept_cut = containment.sweep(
            pid, time.monotonic() + SWEEP_SECONDS, inodes)
        found |= swept
        cut = cut or swept_cut
    if cgroup is not None:
        containment.remove_cgroups(cgroup["dirs"])
    return len(found - {pid}), cut


def main():
    # An ignored SIGCHLD, inherited from the caller, would reap the children
    # behind the supervisor's back, and a blocked signal would stay blocked
    # in the command.
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _abort)
    answer = {"returncode": None, "timed_out": False, "leftovers": 0,
              "output_cut": False, "containment": "sweep", "error": None, "errno": None}
    pid, cgroup, scratch, inodes = None, None, None, ()
    try:
        data = b""
        while b"\n" not in data:
            chunk = os.read(0, READ_CHUNK)
            if not chunk:
                return
            data += chunk
        size, _, data = data.partition(b"\n")
        while len(data) < int(size):
            chunk = os.read(0, READ_CHUNK)
            if not chunk:
                return
            data += chunk
        request = marshal.loads(data)
        cgroup, scratch = request["cgroup"], request["scratch"]
        # A run in a cgroup that can be killed whole needs no subreaper
        # (the cgroup holds the orphans too), nor ctypes, slow to import.
        failed = None
        if cgroup is None or not cgroup["kill_dir"]:
            failed = _become_subreaper()
        if failed is not None:
            answer["error"] = f"cannot become a child subreaper: {failed}"
            return
        inodes = {os.fstat(request[name]).st_ino
                  for name in ("stdout", "stderr")}
        fds = {request[name] for name in ("stdin", "stdout", "stderr",
                                          "report")} - {None}
        try:
            pid = _start(request, [] if cgroup is None else cgroup["dirs"])
        except OSError as error:
            answer["error"] = f"cannot start the launcher: {error.strerror}"
            answer["errno"] = error.errno
            return
        finally:
            for fd in fds:
                os.close(fd)
        sys.stdout.write(repr({"pid": pid}) + "\n")
        sys.stdout.flush()
        status, answer["timed_out"] = _wait_for(
            pid, 0, request["deadline"], request["kill_grace"], cgroup)
        if status is not None:
            answer["returncode"] = os.waitstatus_to_exitcode(status)
    except _Abort:
        answer["error"] = "the supervisor was told to stop"
    except Exception as error:  # said to the caller, after the sweep
        answer["error"] = f"the supervisor failed: {error!r}"
    finally:
        # Not even a signal may stop the sweep half-way.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        if pid is not None:
            answer["leftovers"], answer["output_cut"] = _end_everything(
                pid, cgroup, inodes, answer)
            if answer["returncode"] is None:
                # Killed at the end of the grace period, or because the
                # caller left: reaped by the sweep.
                answer["returncode"] = -signal.SIGKILL
        elif cgroup is not None:
            containment.remove_cgroups(cgroup["dirs"])
        if scratch is not None:
            containment.remove_tree(scratch)
        sys.stdout.write(repr(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
