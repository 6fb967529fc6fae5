#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""An example caller of quorlix-linux-sandbox, through its client library.

It probes the launcher, falls back when the kernel cannot confine, and
otherwise runs a few commands in each mode and prints what each one was
allowed to do. Everything a careful caller must do (roots, scratch root,
environment, session, time limit, output cap, reaping, the report channel)
is the library's.

usage: caller.py [LAUNCHER]    (default: quorlix-linux-sandbox in PATH)
"""

import os
import shutil
import sys
import tempfile

try:
    import quorlix_linux_sandbox as sandbox
except ImportError:
    # Run from a source tree: the library is beside the examples.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "python"))
    import quorlix_linux_sandbox as sandbox


def show_run(names, mode, roots, command, launcher, created=None):
    try:
        result = sandbox.run(command, mode=mode, roots=roots, time_limit=600,
                             output_limit=1 << 20, launcher=launcher)
        failure = None
    except sandbox.LauncherError as error:
        # The launcher ended by itself: the command never ran.
        result, failure = error.result, error.failure
    if failure is not None:
        outcome = f"the launcher's status {failure.status}: {failure.message}"
    else:
        outcome = (f"killed by signal {-result.returncode}"
                   if result.returncode < 0
                   else f"exit status {result.returncode}")
        out = result.stdout.decode("utf-8", "replace").strip()
        err = result.stderr.decode("utf-8", "replace").strip()
        if out:
            outcome += f"; output: {out}"
        if err:
            outcome += f"; error: {err}"
        if created is not None:
            state = "present" if os.path.exists(created) else "absent"
            outcome += f"; {created} {state}"
    text = f"{mode}: {' '.join(command)}: {outcome}"
    for path, name in names.items():
        text = text.replace(path, name)
    print(text)
    return result


def main():
    try:
        launcher = sandbox.find_launcher(sys.argv[1] if len(sys.argv) > 1
                                         else None)
    except sandbox.LauncherNotFound as error:
        print(error, file=sys.stderr)
        return 2
    verdict = sandbox.probe(launcher)
    first = verdict.line.partition(b"\n")[0]
    print(f"probe: {first.decode('utf-8', 'replace')}")
    if not verdict.supported:
        print(f"confinement: not supported: {verdict.reason}")
        print("fallback: nothing runs unconfined; use another sandbox, such "
              "as bubblewrap, or refuse the request")
        return 3
    print(f"confinement: supported (launcher {verdict.version}, "
          f"Landlock ABI {verdict.landlock_abi})")

    workspace = os.path.realpath(tempfile.mkdtemp(prefix="workspace-"))
    outside = os.path.realpath(tempfile.mkdtemp(prefix="outside-"))
    try:
        names = {workspace: "WORKSPACE", outside: "OUTSIDE"}
        note = os.path.join(workspace, "note.txt")
        with open(note, "w", encoding="utf-8") as note_file:
            note_file.write("hello from the caller\n")
        inside, beyond = (os.path.join(workspace, "new.txt"),
                          os.path.join(outside, "new.txt"))
        show_run(names, "read-only", [], ["cat", note], launcher)
        show_run(names, "read-only", [], ["touch", inside], launcher, inside)
        show_run(names, "workspace-write", [workspace], ["touch", inside],
                 launcher, inside)
        show_run(names, "workspace-write", [workspace], ["touch", beyond],
                 launcher, beyond)
        show_run(names, "read-only", [], ["/nonexistent/tool"], launcher)
        stat = sandbox.run(["cat", "/proc/self/stat"], mode="read-only",
                           time_limit=60, output_limit=4096,
                           launcher=launcher).stdout
        session = int(stat.rpartition(b")")[2].split()[3])
        print("read-only: the command ran in "
              + ("the caller's session" if session == os.getsid(0)
                 else "a session of its own"))
    finally:
        shutil.rmtree(workspace, ignore_errors=True)
        shutil.rmtree(outside, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
