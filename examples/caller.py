#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""An example caller of quorlix-linux-sandbox.

It probes the launcher once, checks the probe line against
probe.schema.json, falls back when the kernel cannot confine, and otherwise
runs a few commands in each mode and prints what each one was allowed to do.

usage: caller.py [--schema PATH] [LAUNCHER]

LAUNCHER defaults to quorlix-linux-sandbox in PATH. The schema is looked up
beside this script (../docs/ in the source tree, ../ once installed) unless
--schema names it. Only the standard library is needed; the jsonschema
module (Debian: python3-jsonschema) is used for the schema check when
present.
"""

import argparse
import functools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    jsonschema = None

PROGRAM_NAME = "quorlix-linux-sandbox"
REPORT_PREFIX = PROGRAM_NAME + ": "

# The launcher's own statuses. Once the command has started the status is
# the command's, which may be any number, these included; the launcher's
# single report line on standard error tells them apart.
CANNOT_CONFINE = 120
USAGE_ERROR = 121
CANNOT_RUN = 126
NOT_FOUND = 127
LAUNCHER_STATUSES = {CANNOT_CONFINE, USAGE_ERROR, CANNOT_RUN, NOT_FOUND}

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_PLACES = [
    os.path.join(HERE, os.pardir, "docs", "probe.schema.json"),
    os.path.join(HERE, os.pardir, "probe.schema.json"),
]


class Probe:
    """What one `--probe` said, and whether runs may rely on it."""

    def __init__(self, line, report, reason):
        self.line = line        # the line as written, without its newline
        self.report = report    # the parsed object, or None
        self.reason = reason    # why confinement is unavailable, or None

    @property
    def supported(self):
        return self.reason is None


def read_probe(launcher):
    """Runs `launcher --probe` and judges its answer; never raises."""
    try:
        result = subprocess.run([launcher, "--probe"], capture_output=True,
                                stdin=subprocess.DEVNULL, check=False)
    except OSError as error:
        return Probe("", None, f"cannot start {launcher}: {error.strerror}")
    out = result.stdout.decode("utf-8", errors="replace")
    err = result.stderr.decode("utf-8", errors="replace")
    lines = out.splitlines()
    line = lines[0] if lines else ""
    if len(lines) != 1 or not out.endswith("\n"):
        return Probe(line, None, "the probe did not write one line")
    try:
        report = json.loads(line)
    except ValueError:
        return Probe(line, None, "the probe line is not JSON")
    if not has_probe_shape(report):
        return Probe(line, None, "the probe line lacks its members")
    if report["supported"] and report["landlock_abi"] == 0:
        return Probe(line, report,
                     "the probe line claims support without Landlock")
    if report["supported"] and result.returncode == 0:
        return Probe(line, report, None)
    # An unsupported verdict comes with its reason on standard error.
    reason = err.strip().removeprefix(REPORT_PREFIX + "cannot confine: ")
    return Probe(line, report, reason or f"probe status {result.returncode}")


def has_probe_shape(report):
    """The check every caller can make, with or without jsonschema."""
    return (isinstance(report, dict)
            and isinstance(report.get("version"), str)
            and type(report.get("landlock_abi")) is int
            and type(report.get("supported")) is bool)


probes_run = 0


# The answer holds for the life of this process: the kernel cannot change
# under it, and a replaced launcher binary is a different cache key.
@functools.lru_cache(maxsize=None)
def probe_file(launcher, device, inode, mtime_ns):
    global probes_run
    probes_run += 1
    return read_probe(launcher)


def probe(launcher):
    status = os.stat(launcher)
    return probe_file(launcher, status.st_dev, status.st_ino,
                      status.st_mtime_ns)


def validate(report, schema_path):
    """Checks the report against the schema.

    Returns the line to print and whether the report may be relied on: a
    report the schema rejects counts as no confinement.
    """
    if schema_path is None:
        return "probe line: not checked: probe.schema.json not found", True
    name = os.path.basename(schema_path)
    if jsonschema is None:
        return (f"probe line: not checked against {name}: the jsonschema "
                "module is missing (Debian: python3-jsonschema)"), True
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    try:
        jsonschema.validate(report, schema)
    except jsonschema.ValidationError as error:
        return f"probe line: does not match {name}: {error.message}", False
    return f"probe line: valid against {name}", True


# Every confined command gets a time limit: a program waiting on a refused
# connection may never return.
TIME_LIMIT_SECONDS = 600


def command_environment(temporary):
    """The caller's environment with temporary files and HOME in `temporary`.

    Without TMPDIR programs fall back to /tmp, which is not writable, and
    tools keep their caches beneath HOME, which is usually outside the roots.
    """
    home = os.path.join(temporary, "home")
    os.mkdir(home)
    return dict(os.environ, TMPDIR=temporary, TMP=temporary, TEMP=temporary,
                HOME=home)


def run_confined(launcher, mode, roots, command):
    """Runs `command` confined; returns the finished process."""
    if not probe(launcher).supported:
        raise RuntimeError("run_confined called although the probe failed")
    argv = [launcher, "--mode", mode]
    for root in roots:
        # The launcher refuses a relative root and resolves none: that is
        # the caller's job.
        argv += ["--root", os.path.realpath(root)]
    temporary = None
    environment = None
    if mode == "workspace-write":
        # A temporary folder of the run's own, as a second root.
        temporary = os.path.realpath(tempfile.mkdtemp(prefix="run-"))
        argv += ["--root", temporary]
        environment = command_environment(temporary)
    argv += ["--", *command]
    try:
        return run_with_time_limit(argv, environment)
    finally:
        if temporary is not None:
            shutil.rmtree(temporary, ignore_errors=True)


def run_with_time_limit(argv, environment):
    """Runs `argv` in a session of its own, ended whole at the time limit."""
    # A session of its own and no terminal among its streams: a command that
    # kept this process's terminal could open /dev/tty and change it. Its
    # session is also its process group, which the time limit ends.
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=environment, start_new_session=True) as process:
        try:
            out, err = process.communicate(timeout=TIME_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
        return subprocess.CompletedProcess(argv, process.returncode, out, err)


def launcher_report(result):
    """The launcher's own report if it, not the command, ended the run."""
    if result.returncode not in LAUNCHER_STATUSES:
        return None
    err = result.stderr.decode("utf-8", errors="replace")
    first = err.partition("\n")[0]
    if not first.startswith(REPORT_PREFIX):
        return None
    text = first[len(REPORT_PREFIX):]
    if result.returncode == CANNOT_CONFINE:
        is_ours = text.startswith("cannot confine: ")
    elif result.returncode == USAGE_ERROR:
        is_ours = "\nusage:\n" in err
    else:
        is_ours = text.startswith("cannot run ")
    return text if is_ours else None


class Show:
    """Prints outcomes with the temporary directories given short names."""

    def __init__(self, names):
        self.names = names

    def __call__(self, text):
        for path, name in self.names.items():
            text = text.replace(path, name)
        print(text)


def show_run(show, mode, roots, command, launcher, created=None):
    result = run_confined(launcher, mode, roots, command)
    words = " ".join(command)
    report = launcher_report(result)
    if report is not None:
        show(f"{mode}: {words}: the launcher's status {result.returncode}: "
             f"{report}")
        return
    if result.returncode < 0:
        outcome = f"killed by signal {-result.returncode}"
    else:
        outcome = f"exit status {result.returncode}"
    out = result.stdout.decode("utf-8", errors="replace").strip()
    err = result.stderr.decode("utf-8", errors="replace").strip()
    if out:
        outcome += f"; output: {out}"
    if err:
        outcome += f"; error: {err}"
    if created is not None:
        state = "present" if os.path.exists(created) else "absent"
        outcome += f"; {created} {state}"
    show(f"{mode}: {words}: {outcome}")


def session_of(stat_line):
    """The session id in a /proc/PID/stat line."""
    # The fields after the command name, which is in parentheses, are
    # state, parent, process group and session.
    return int(stat_line.rsplit(")", 1)[1].split()[3])


def show_session(show, launcher):
    result = run_confined(launcher, "read-only", [], ["cat", "/proc/self/stat"])
    own = os.getsid(0) == session_of(result.stdout.decode())
    show("read-only: the command ran in "
         + ("the caller's session" if own else "a session of its own"))


def demonstrate(launcher):
    workspace = os.path.realpath(tempfile.mkdtemp(prefix="workspace-"))
    outside = os.path.realpath(tempfile.mkdtemp(prefix="outside-"))
    try:
        show = Show({workspace: "WORKSPACE", outside: "OUTSIDE"})
        note = os.path.join(workspace, "note.txt")
        with open(note, "w", encoding="utf-8") as note_file:
            note_file.write("hello from the caller\n")
        new_inside = os.path.join(workspace, "new.txt")
        new_outside = os.path.join(outside, "new.txt")

        show_run(show, "read-only", [], ["cat", note], launcher)
        show_run(show, "read-only", [], ["touch", new_inside], launcher,
                 created=new_inside)
        show_run(show, "workspace-write", [workspace], ["touch", new_inside],
                 launcher, created=new_inside)
        show_run(show, "workspace-write", [workspace], ["touch", new_outside],
                 launcher, created=new_outside)
        show_run(show, "read-only", [], ["/nonexistent/tool"], launcher)
        show_session(show, launcher)
    finally:
        shutil.rmtree(workspace, ignore_errors=True)
        shutil.rmtree(outside, ignore_errors=True)


def find_schema(given):
    if given:
        return given
    for place in SCHEMA_PLACES:
        if os.path.exists(place):
            return os.path.normpath(place)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.partition("\n")[0])
    parser.add_argument("launcher", nargs="?", default=PROGRAM_NAME)
    parser.add_argument("--schema", help="path of probe.schema.json")
    args = parser.parse_args()

    # The launcher is run by absolute path, so a change of PATH or of the
    # working directory cannot swap it for another program.
    launcher = shutil.which(args.launcher)
    if launcher is None:
        print(f"no launcher at {args.launcher}", file=sys.stderr)
        return 2
    launcher = os.path.abspath(launcher)

    answer = probe(launcher)
    print(f"probe: {answer.line}")
    reason = answer.reason
    if answer.report is not None:
        verdict, valid = validate(answer.report, find_schema(args.schema))
        print(verdict)
        if not valid:
            reason = "the probe line does not match the schema"

    if reason is not None:
        print(f"confinement: not supported: {reason}")
        print("fallback: nothing runs unconfined; use another sandbox, such "
              "as bubblewrap, or refuse the request")
        return 3

    print(f"confinement: supported (launcher {answer.report['version']}, "
          f"Landlock ABI {answer.report['landlock_abi']})")
    demonstrate(launcher)
    print(f"probes run: {probes_run}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
