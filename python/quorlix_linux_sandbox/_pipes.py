# SPDX-License-Identifier: Apache-2.0
"""The supervisor started, and the run's pipes read: output as it comes,
input as the command takes it, the supervisor's answer last."""

import ast
import fcntl
import marshal
import os
import selectors
import subprocess
import sys
import time
from typing import NamedTuple, Optional

from . import _containment as containment
from ._errors import SupervisorError

# Seconds the output pipes are still read once every process of the run is
# gone: only a process outside the run (one the command handed a pipe to
# over a unix socket) can keep them open longer, and it is not waited for.
DRAIN_SECONDS = 1.0
READ_CHUNK = 1 << 16
_SUPERVISOR = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "_supervisor.py")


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


def supervised(words, cwd, environment, time_limit, output_limit,
                kill_grace, cgroup, scratch, input, merged, on_output,
                stop_fd=None):
    """Runs the launcher's `words` under a supervisor and reads the run to
    its end. `stop_fd`, when readable, ends the run at once, as the
    caller's death would."""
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
        # The limit counts from here, on the clock every process shares, so
        # that the supervisor's own start is inside it.
        "deadline": None if time_limit is None else started + time_limit,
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
    control_open = [True]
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

        def on_stop():
            if control_open:
                os.close(control)
                control_open.clear()

        # The drain ends by the run's bound as well.
        bound = (float("inf") if time_limit is None
                 else started + time_limit + kill_grace + 1 - 0.25)
        _read_all({pipes[name][0]: captures[name] for name in captures},
                  pipes["result"][0],
                  pipes["stdin"][1] if input is not None else None, input,
                  on_result_end, bound, stop_fd, on_stop)
    finally:
        # Closed, the control pipe tells the supervisor to kill everything;
        # after a normal end it has already done so.
        if control_open:
            os.close(control)
        supervisor.wait()
    elapsed = time.monotonic() - started
    lines = _lines(captures["result"])
    answer = _answer(captures["result"])
    if answer is None:
        _end_abandoned(lines, cgroup)
        said = "\n".join(line for line in lines
                         if not line.startswith("{'pid': "))
        raise SupervisorError(
            f"the supervisor ended with status {supervisor.returncode} "
            f"before it answered; the run was killed"
            + (f": {said}" if said else "")) from None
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


def _read_all(captures, result_fd, input_fd, data, on_result_end, bound,
              stop_fd, on_stop):
    """Reads every pipe to its end, writing `data` to `input_fd` meanwhile;
    gives up on the others DRAIN_SECONDS after the supervisor's own pipe
    ends, which it does once every process of the run is gone (or at
    `bound`, if that comes first, but never sooner than 0.1 s after).
    `on_stop` is called once `stop_fd` is readable."""
    drain_until = None
    with selectors.DefaultSelector() as selector:
        for fd in captures:
            selector.register(fd, selectors.EVENT_READ)
        if input_fd is not None:
            os.set_blocking(input_fd, False)
            selector.register(input_fd, selectors.EVENT_WRITE)
            data = memoryview(data)
        if stop_fd is not None:
            selector.register(stop_fd, selectors.EVENT_READ)
        try:
            while [key for key in selector.get_map().values()
                   if key.fd not in (input_fd, stop_fd)]:
                timeout = None
                if drain_until is not None:
                    timeout = drain_until - time.monotonic()
                    if timeout <= 0:
                        break
                for key, _ in selector.select(timeout):
                    if key.fd == stop_fd:
                        selector.unregister(stop_fd)
                        on_stop()
                        continue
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
