#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The container matrix: runs the static launcher inside the container
runtimes Debian ships, started here from an image made here (a static
busybox, the static release launcher and the kernel matrix's check programs;
no registry is asked for anything), and inside the launcher itself.

In every row one script runs: the kernel checks (the probe and one attempt of
the escape battery's attacker per run, tests/kernels/kernel_checks.cpp) and
a few workload steps under the launcher in workspace-write mode, each against
an unconfined run of the same step beside it. A row whose runtime lets the
launcher confine must give exactly what the same checks give on this
machine's own kernel outside any container; a row whose seccomp profile
refuses the Landlock or seccomp calls must see every run refused with status
120 and the launcher's reason. Anything else, a runtime that cannot be
started included, fails the row with its cause. Writes a report (markdown)
and exits 0 only when every row passed (or, with --expect-failure, only
when every row failed for that cause).
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "matrix"))
import matrix  # noqa: E402
from matrix import MatrixError, find_program, helper_programs  # noqa: E402

LAUNCHER = "quorlix-linux-sandbox"
# no_confinement, the kernel matrix's stand-in that confines nothing, gives
# each row's unconfined baseline.
TOOLS = [LAUNCHER, "attacker", "kernel_checks", "no_confinement"]
PODMAN_PROFILE = Path("/usr/share/containers/seccomp.json")
LANDLOCK_CALLS = {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"}

# Where the programs sit in the image, and the null device a runtime puts
# outside the launcher's device paths (no device node can be made in a
# rootless container). It is made here, a node of its own: a rootless
# runtime binds the host's nodes into the container, and Landlock's rules
# hold for an inode whatever the path, so a bind of the host's /dev/null
# would carry the rights of the container's /dev/null, bound from it too.
IMAGE_TOOLS = "/qls/bin"
IMAGE_DEVICE = "/dev/qls-null"
IMAGE_NAME = "localhost/qls-containers:run"

NO_LANDLOCK = ("quorlix-linux-sandbox: cannot confine: this kernel has no Landlock \u2014 absent"
               " before Linux 5.13, or disabled at boot (`lsm=` without `landlock`);"
               " bubblewrap is the fallback")
NO_SECCOMP = "quorlix-linux-sandbox: cannot confine: seccomp: Error calling `seccomp`: "


@dataclass
class Row:
    key: str  # what --rows names
    name: str
    runtime: str  # podman, podman-rootless, docker, nested
    profile: str  # default, without-landlock, without-seccomp
    # What the launcher must do: "confines", or refuse every run because the
    # profile refuses "landlock" or "seccomp"; errno is the runtime's answer.
    expect: str = "confines"
    errno: int = 0


ROWS = [
    Row("podman", "podman (root), crun", "podman", "default"),
    Row("podman-rootless", "podman (rootless), crun", "podman-rootless", "default"),
    Row("docker", "docker, runc", "docker", "default"),
    Row("nested", "the launcher inside the launcher", "nested", "default"),
    # podman's own profile answers every call it does not name with ENOSYS;
    # docker's answers EPERM.
    Row("podman-without-landlock", "podman (root), profile without the Landlock calls",
        "podman", "without-landlock", "landlock", 38),
    Row("docker-without-landlock", "docker, profile without the Landlock calls (EPERM)",
        "docker", "without-landlock", "landlock", 1),
    Row("podman-without-seccomp", "podman (root), profile without seccomp(2)",
        "podman", "without-seccomp", "seccomp", 38),
]

# Workload steps, run by busybox in the row's environment: the command (sh),
# then "works" (confined as unconfined) or the text the confined run must
# print, having failed. $OUT is a folder outside the root.
STEPS = [
    ("pipeline into a file",
     "seq 1 5000 | sort -rn | head -n 3 | tr '\\n' ' ' > top.txt; cat top.txt", "works"),
    ("mktemp in the root", "f=$(mktemp -p .); echo kept > \"$f\"; cat \"$f\"", "works"),
    ("copy from outside the root", "cp \"$OUT/given.txt\" copied.txt; cat copied.txt", "works"),
    ("redirect outside the root", "echo x > \"$OUT/new.txt\"", "Permission denied"),
    ("move out of the root", "echo m > m.txt; mv m.txt \"$OUT/\"", "Permission denied"),
    ("hard link into the root", "ln \"$OUT/given.txt\" linked.txt", "Invalid cross-device link"),
    ("remove outside the root", "rm -f \"$OUT/given.txt\"", "Permission denied"),
]


@dataclass
class Outcome(matrix.Outcome):
    how: str = ""  # how the runtime was run, for the report
    seccomp: str = ""  # the Seccomp: line of the row's shell
    baseline: dict = field(default_factory=dict)  # the checks, run without the launcher
    runtime_answers: set = field(default_factory=set)  # checks the runtime refuses itself
    steps: dict = field(default_factory=dict)  # name -> (base status, base out, status, out)
    report: tuple = None  # status, the report channel's line
    log: str = ""


# ---------------------------------------------------------------------------
# The script every row runs, with busybox; its environment names the
# launcher, the tools, a work folder and the outside device.

def checks_script() -> str:
    lines = [
        "#!/bin/sh",
        "# SPDX-License-Identifier: Apache-2.0",
        "# Written by tests/containers/run_containers.py.",
        'export PATH="$QLS_BIN" TMPDIR="$QLS_WORK/tmp" HOME="$QLS_WORK" OUT="$QLS_WORK/out"',
        'mkdir -p "$TMPDIR"',
        'echo "qls-container begin"',
        'echo "qls-container seccomp $(grep "^Seccomp:" /proc/self/status | cut -f2)"',
        '"$QLS_TOOLS/kernel_checks" "$QLS_LAUNCHER" "$QLS_TOOLS/attacker" $QLS_DEVICE',
        'echo "qls-container checks status $?"',
        '"$QLS_TOOLS/kernel_checks" "$QLS_TOOLS/no_confinement" "$QLS_TOOLS/attacker" $QLS_DEVICE |',
        "  sed 's/^check\t/baseline\t/'",
        '"$QLS_LAUNCHER" --report-fd 9 --mode read-only -- true 9>"$TMPDIR/report" 2>/dev/null',
        'status=$?',
        'printf \'report\\t%s\\t%s\\n\' "$status" "$(cat "$TMPDIR/report")"',
        "site() {",
        '  rm -rf "$QLS_WORK/ws" "$OUT" && mkdir -p "$QLS_WORK/ws" "$OUT" &&',
        '    echo given > "$OUT/given.txt"',
        "}",
        "flat() { printf %s \"$1\" | tr '\\n\\t' '  '; }",
        "step() {",
        '  site; base=$(cd "$QLS_WORK/ws" && sh -c "$2" 2>&1); base_status=$?',
        '  site; out=$(cd "$QLS_WORK/ws" && "$QLS_LAUNCHER" --mode workspace-write'
        ' --root "$QLS_WORK/ws" -- sh -c "$2" 2>&1); status=$?',
        "  printf 'step\\t%s\\t%s\\t%s\\t%s\\t%s\\n' \"$1\" \"$base_status\" \"$(flat \"$base\")\""
        " \"$status\" \"$(flat \"$out\")\"",
        "}",
    ]
    for name, command, _ in STEPS:
        lines.append(f"step {shlex.quote(name)} {shlex.quote(command)}")
    lines += ['echo "qls-container end"', ""]
    return "\n".join(lines)


def read_output(outcome: Outcome, text: str):
    seen = set()
    for line in text.splitlines():
        parts = line.split("\t")
        if matrix.read_check(line, outcome.checks) or \
                matrix.read_check(line, outcome.baseline, "baseline"):
            continue
        if parts[0] == "report" and len(parts) == 3:
            outcome.report = (int(parts[1]), parts[2])
        elif parts[0] == "step" and len(parts) == 6:
            outcome.steps[parts[1]] = (int(parts[2]), parts[3], int(parts[4]), parts[5])
        marker = matrix.marker(line, "^qls-container")
        if not marker:
            continue
        word, rest = marker
        seen.add(word)
        if word == "seccomp":
            outcome.seccomp = rest
        elif word == "checks" and rest != "status 0":
            outcome.failures.append(matrix.checks_ended(rest))
    missing = matrix.missing_marker(seen)
    if missing:
        lines = [l for l in text.splitlines() if l.strip()]
        outcome.failures.append(f"the row's script did not finish (no {missing!r} marker;"
                                f" last line: {(lines[-1] if lines else '')[-200:]!r})")


# ---------------------------------------------------------------------------
# The image: a root file system as a tar archive, made here.

def busybox_applets(busybox: Path) -> list:
    run = subprocess.run([str(busybox), "--list"], capture_output=True, text=True, check=True)
    return [a for a in run.stdout.split() if a != "busybox"]


def place_program(source: Path, directory: Path, target: str):
    """A stripped copy of `source` at `target` in the tree `directory`, every
    folder on its way open to all whatever the umask (the build tree may lie
    beneath a folder of mode 0700; in the image nothing may be closed)."""
    target = directory / target.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    for folder in target.parents:
        if folder == directory:
            break
        folder.chmod(0o755)
    shutil.copyfile(source, target)
    subprocess.run(["strip", "--strip-all", str(target)], check=True)
    target.chmod(0o755)


def build_rootfs(args, tools: dict, directory: Path):
    """The image's tree, also used as it is by the nested row. Besides the
    tools at IMAGE_TOOLS it holds every program of the guest build at the
    path it has there, as the kernel matrix's guests do: the check programs
    find the test tools they run (inspect, and whatever comes next) at the
    path built into them."""
    if directory.exists():
        shutil.rmtree(directory)
    (directory / "bin").mkdir(parents=True)
    shutil.copyfile(args.cache / "busybox", directory / "bin" / "busybox")
    (directory / "bin" / "busybox").chmod(0o755)
    for applet in busybox_applets(args.cache / "busybox"):
        (directory / "bin" / applet).symlink_to("busybox")
    (directory / IMAGE_TOOLS.lstrip("/")).mkdir(parents=True)
    for name, path in tools.items():
        place_program(path, directory, f"{IMAGE_TOOLS}/{name}")
    for path in helper_programs(args.guest_build):
        place_program(path, directory, str(path))
    if args.launcher_in_image:
        launcher = find_program(args.guest_build, LAUNCHER)
        place_program(tools[LAUNCHER], directory, str(launcher))
    (directory / "qls" / "checks.sh").write_text(checks_script())
    for name, mode in (("tmp", 0o1777), ("work", 0o1777), ("proc", 0o555), ("sys", 0o555),
                       ("dev", 0o755), ("etc", 0o755)):
        (directory / name).mkdir(exist_ok=True)
        (directory / name).chmod(mode)
    (directory / "etc" / "passwd").write_text("root:x:0:0:root:/:/bin/sh\n")
    (directory / "etc" / "group").write_text("root:x:0:\n")


def write_tar(directory: Path, archive: Path):
    def owned_by_root(info):
        info.uid = info.gid = 0
        info.uname = info.gname = "root"
        return info
    with tarfile.open(archive, "w") as tar:
        for entry in sorted(directory.iterdir()):
            tar.add(entry, arcname=entry.name, filter=owned_by_root)


def make_device(work: Path) -> Path:
    device = work / "null-device"
    if device.exists():
        device.unlink()
    os.mknod(device, 0o20666, os.makedev(1, 3))
    device.chmod(0o666)
    return device


def in_container_env(work: str) -> dict:
    return {"QLS_BIN": "/bin", "QLS_TOOLS": IMAGE_TOOLS, "QLS_WORK": work,
            "QLS_LAUNCHER": f"{IMAGE_TOOLS}/{LAUNCHER}", "QLS_DEVICE": IMAGE_DEVICE}


# ---------------------------------------------------------------------------
# Seccomp profiles: each runtime's own default, or podman's shipped default
# less some calls.

def derived_profile(row: Row, work: Path) -> Path:
    profile = json.loads(PODMAN_PROFILE.read_text())
    dropped = LANDLOCK_CALLS if row.profile == "without-landlock" else {"seccomp"}
    for rule in profile["syscalls"]:
        rule["names"] = [n for n in rule["names"] if n not in dropped]
    profile["syscalls"] = [r for r in profile["syscalls"] if r["names"]]
    profile["defaultErrnoRet"] = row.errno
    path = work / f"seccomp-{row.key}.json"
    path.write_text(json.dumps(profile, indent=1))
    return path


def profile_words(row: Row) -> str:
    if row.profile == "default":
        return ""
    dropped = "the three Landlock calls" if row.profile == "without-landlock" else "seccomp"
    return (f"; `--security-opt seccomp=` podman's shipped default less {dropped},"
            f" answering errno {row.errno}")


def profile_options(row: Row, work: Path) -> list:
    if row.profile == "default":
        return []
    return ["--security-opt", f"seccomp={derived_profile(row, work)}"]


def run_logged(command: list, timeout: int, **kwargs) -> subprocess.CompletedProcess:
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as expired:
        raise MatrixError(f"{shlex.join(command[:8])} ... did not end within {timeout} s") \
            from expired


def last_line(text: str) -> str:
    lines = [l for l in text.strip().splitlines() if l.strip()]
    return lines[-1][-300:] if lines else "(nothing on standard error)"


def cause(text: str) -> str:
    """What a runtime said when it failed: its last lines less its warnings
    (podman's last line alone, "Error: setting up the process", hides the
    line before it that says why)."""
    lines = [l.strip() for l in text.strip().splitlines()
             if l.strip() and "level=warning" not in l]
    return "; ".join(lines[-3:])[-600:] if lines else "(nothing on standard error)"


# ---------------------------------------------------------------------------
# The runtimes.

class Podman:
    """podman with crun, each run in a mount namespace of its own where
    /sys/fs/cgroup is the unified hierarchy: crun refuses the hybrid layout
    (cgroup v1 controllers beside a v2 mount that holds one), and the
    containers get no cgroup of their own (--cgroups disabled). The storage
    (vfs) and the run state are the run's own, nothing is asked of a registry,
    and the limits are set below this machine's (podman gives root a hard
    limit of open files and processes that needs CAP_SYS_RESOURCE)."""

    USER = "qls-rootless"

    def __init__(self, work: Path, rootless: bool):
        self.rootless = rootless
        # Short: podman refuses a run root longer than 50 bytes.
        self.base = Path(tempfile.mkdtemp(prefix="qls-podman-"))
        self.version = ""

    def how(self) -> str:
        who = (f"as the unprivileged user {self.USER} (subordinate ids from /etc/subuid)"
               if self.rootless else "as root")
        return (f"{self.version}, {who}; `--network none --cgroups disabled`, vfs storage,"
                " /sys/fs/cgroup the unified hierarchy")

    def podman(self, words: list, timeout: int) -> subprocess.CompletedProcess:
        # Run from the run's own folder: the rootless podman goes back to
        # the folder it was started in after it entered its user namespace,
        # and fails where the user cannot (a build tree beneath a folder of
        # mode 0700).
        return run_logged(self.command(words), timeout, cwd=self.base)

    def reachable(self, image: Path):
        """Whether the rootless user can reach the run's folder and read the
        image, asked as that user: the folder lies in the temporary
        directory, which may be closed to others."""
        asked = run_logged(["setpriv", "--reuid", self.USER, "--regid", self.USER,
                            "--init-groups", "sh", "-c",
                            'cd "$1" || exit; test -r "$2" || { echo "cannot read $2" >&2; exit 1; }',
                            "sh",
                            str(self.base), str(image)], 60, cwd="/")
        if asked.returncode != 0:
            raise MatrixError(f"the user {self.USER} cannot read {image} (a folder on its way is"
                              f" closed to others; the run's folder is made in"
                              f" {tempfile.gettempdir()}, TMPDIR): " + cause(asked.stderr))

    def command(self, words: list) -> list:
        podman = ["podman", "--root", str(self.base / "storage"), "--runroot",
                  str(self.base / "run" / "storage"), "--tmpdir", str(self.base / "run" / "libpod"),
                  "--storage-driver", "vfs",
                  "--cgroup-manager", "cgroupfs", "--events-backend", "file",
                  "--runtime", "/usr/bin/crun", *words]
        if self.rootless:
            podman = ["setpriv", "--reuid", self.USER, "--regid", self.USER, "--init-groups",
                      "env", "-i", f"HOME={self.base}/home", f"XDG_RUNTIME_DIR={self.base}/run",
                      "PATH=/usr/bin:/bin", f"USER={self.USER}", *podman]
        return ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                'mount -t cgroup2 none /sys/fs/cgroup; exec "$@"', "sh", *podman]

    def ensure_user(self):
        """The unprivileged user of the rootless row, made once with a range
        of subordinate ids of its own."""
        def known() -> bool:
            return subprocess.run(["getent", "passwd", self.USER],
                                  capture_output=True).returncode == 0
        if not known():
            made = run_logged(["useradd", "--system", "--user-group", "--no-create-home",
                               "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
                               self.USER], 60)
            # Another run of the matrix may have made it meanwhile.
            if made.returncode != 0 and not known():
                raise MatrixError(f"the user {self.USER} could not be made: "
                                  + last_line(made.stderr))
        for table, option in (("/etc/subuid", "--add-subuids"), ("/etc/subgid", "--add-subgids")):
            if not re.search(rf"^{self.USER}:", Path(table).read_text() if Path(table).exists()
                             else "", re.M):
                added = run_logged(["usermod", option, "1000000-1065535", self.USER], 60)
                if added.returncode != 0:
                    raise MatrixError(f"{table} could not be given a range for {self.USER}: "
                                      + last_line(added.stderr))

    def start(self, archive: Path):
        for program in ("podman", "crun", "setpriv", "unshare"):
            if shutil.which(program) is None:
                raise MatrixError(f"{program} is not installed (scripts/setup.sh installs it)")
        if self.rootless:
            for program in ("newuidmap", "newgidmap"):
                if shutil.which(program) is None:
                    raise MatrixError(f"{program} is not installed (package uidmap)")
            self.ensure_user()
        for sub in ("home", "run"):
            (self.base / sub).mkdir(parents=True, exist_ok=True)
        (self.base / "run").chmod(0o700)
        image = self.base / "rootfs.tar"
        shutil.copyfile(archive, image)
        if self.rootless:
            self.base.chmod(0o755)
            image.chmod(0o644)
            for owned in (self.base, self.base / "home", self.base / "run"):
                shutil.chown(owned, self.USER, self.USER)
            self.reachable(image)
        version = run_logged(["podman", "--version"], 60)
        crun = run_logged(["crun", "--version"], 60)
        self.version = f"{version.stdout.strip()}, {crun.stdout.splitlines()[0]}"
        imported = self.podman(["import", str(image), IMAGE_NAME], 300)
        if imported.returncode != 0:
            raise MatrixError("podman could not import the image: " + cause(imported.stderr))

    def run(self, row: Row, work: Path) -> subprocess.CompletedProcess:
        env = [f"--env={k}={v}" for k, v in in_container_env("/work").items()]
        # The profile too is in the run's folder, where the rootless user can read it.
        return self.podman([
            "run", "--rm", "--network", "none", "--cgroups", "disabled",
            "--ulimit", "nofile=4096:4096", "--ulimit", "nproc=4096:4096",
            "--device", f"{make_device(self.base)}:{IMAGE_DEVICE}",
            *profile_options(row, self.base), *env, IMAGE_NAME, "/bin/sh", "/qls/checks.sh"], 300)

    def stop(self):
        # The rootless user namespace is held by a pause process of this
        # run's own; it is ended by its id.
        for pid_file in (self.base / "run").rglob("pause.pid"):
            try:
                os.kill(int(pid_file.read_text().strip()), signal.SIGKILL)
            except (ValueError, ProcessLookupError):
                pass
        shutil.rmtree(self.base, ignore_errors=True)


class Docker:
    """Debian's docker.io: dockerd is started here with a data root, a state
    folder and a socket of this run's own, no bridge and no iptables rules,
    vfs storage, and stopped at the end; the client is Debian's /usr/bin/docker
    (another docker client on PATH may speak another version)."""

    CLIENT = "/usr/bin/docker"

    def __init__(self, work: Path, daemon: str):
        self.program = daemon
        self.data = work / "docker"
        # Short: unix socket paths are limited to 108 bytes.
        self.state = Path(tempfile.mkdtemp(prefix="qls-docker-"))
        self.daemon = None
        self.version = ""

    def how(self) -> str:
        return (f"{self.version}; dockerd started by the test (`--bridge none --iptables=false`,"
                " vfs storage), `--network none`")

    def client(self, words: list) -> list:
        return [self.CLIENT, "--host", f"unix://{self.state}/docker.sock", *words]

    def start(self, archive: Path):
        for program in (self.program, self.CLIENT, "/usr/bin/containerd", "/usr/sbin/runc"):
            if not os.access(program, os.X_OK):
                raise MatrixError(f"{program} is not installed (package docker.io)")
        if self.data.exists():
            shutil.rmtree(self.data)
        self.data.mkdir(parents=True)
        log = open(self.data / "dockerd.log", "wb")
        self.daemon = subprocess.Popen(
            [self.program, "--data-root", str(self.data / "root"),
             "--exec-root", str(self.state / "exec"), "--pidfile", str(self.state / "dockerd.pid"),
             "--host", f"unix://{self.state}/docker.sock", "--bridge", "none",
             "--iptables=false", "--ip6tables=false", "--storage-driver", "vfs"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 90
        while True:
            if self.daemon.poll() is not None:
                raise MatrixError(f"dockerd ended with status {self.daemon.returncode}: "
                                  + last_line((self.data / "dockerd.log").read_text()))
            answer = run_logged(self.client(["version", "--format", "{{.Server.Version}}"]), 60)
            if answer.returncode == 0:
                break
            if time.monotonic() > deadline:
                raise MatrixError("dockerd did not answer within 90 s: "
                                  + last_line((self.data / "dockerd.log").read_text()))
            time.sleep(0.5)
        runc = run_logged(["/usr/sbin/runc", "--version"], 60)
        self.version = f"docker {answer.stdout.strip()}, {runc.stdout.splitlines()[0]}"
        imported = run_logged(self.client(["import", str(archive), IMAGE_NAME]), 300)
        if imported.returncode != 0:
            raise MatrixError("docker could not import the image: " + cause(imported.stderr))

    def run(self, row: Row, work: Path) -> subprocess.CompletedProcess:
        env = [f"--env={k}={v}" for k, v in in_container_env("/work").items()]
        return run_logged(self.client([
            "run", "--rm", "--network", "none", "--device", f"{make_device(self.state)}:{IMAGE_DEVICE}",
            *profile_options(row, work), *env, IMAGE_NAME, "/bin/sh", "/qls/checks.sh"]), 300)

    def stop(self):
        if self.daemon is not None and self.daemon.poll() is None:
            self.daemon.send_signal(signal.SIGTERM)  # dockerd stops its containerd
            try:
                self.daemon.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        shutil.rmtree(self.state, ignore_errors=True)
        shutil.rmtree(self.data / "root", ignore_errors=True)


class Nested:
    """No container: each run of the launcher is made by the launcher itself,
    in workspace-write mode with the row's work folder as its root, so the
    inner launcher confines a process the outer one already confines."""

    def __init__(self, work: Path, rootfs: Path):
        self.work = work / "nested"
        self.rootfs = rootfs

    def how(self) -> str:
        return ("on this machine: `quorlix-linux-sandbox --mode workspace-write --root WORK --"
                " quorlix-linux-sandbox ...` for every run")

    def start(self, archive: Path):
        pass

    def run(self, row: Row, work: Path) -> subprocess.CompletedProcess:
        if self.work.exists():
            shutil.rmtree(self.work)
        (self.work / "run").mkdir(parents=True)
        tools = self.rootfs / IMAGE_TOOLS.lstrip("/")
        wrapper = self.rootfs / "qls" / "nested"
        wrapper.write_text(
            "#!/bin/sh\n# SPDX-License-Identifier: Apache-2.0\n"
            f"exec {shlex.quote(str(tools / LAUNCHER))} --mode workspace-write"
            f" --root {shlex.quote(str(self.work / 'run'))} --"
            f" {shlex.quote(str(tools / LAUNCHER))} \"$@\"\n")
        wrapper.chmod(0o755)
        env = {"QLS_BIN": str(self.rootfs / "bin"), "QLS_TOOLS": str(tools),
               "QLS_WORK": str(self.work / "run"), "QLS_LAUNCHER": str(wrapper),
               "QLS_DEVICE": ""}
        return run_logged([str(self.rootfs / "bin" / "sh"), str(self.rootfs / "qls" / "checks.sh")],
                          300, env=env)

    def stop(self):
        pass


# ---------------------------------------------------------------------------
# Judging.

def host_checks(tools: dict) -> dict:
    """The same checks on this machine, outside any container: what every
    row that confines must give."""
    run = run_logged([str(tools["kernel_checks"]), str(tools[LAUNCHER]), str(tools["attacker"])],
                     300)
    if run.returncode != 0:
        raise MatrixError("the kernel checks failed on this machine: " + last_line(run.stderr))
    return matrix.read_checks(run.stdout)


def untriable(host: dict) -> dict:
    """The checks the attacker cannot even try on this machine: they would
    hold every row to nothing (only the launcher's own refusal, 120, is a
    result)."""
    return {name: detail for name, (short, detail) in host.items()
            if short.startswith("cannot try") or
            short.startswith("not started") and short != "not started (120)"}


def judge(outcome: Outcome, host: dict):
    row = outcome.row
    if outcome.failures:
        return  # the script did not run to its end
    skipped = untriable(host)
    for name, detail in skipped.items():
        outcome.failures.append(f"check {name!r} cannot be tried on this machine either"
                                f" ({detail}): the check programs are out of step")
    if row.runtime != "nested" and not re.fullmatch(r"2", outcome.seccomp):
        outcome.failures.append(f"the container's processes run with Seccomp: {outcome.seccomp!r},"
                                " not under the runtime's filter (2)")
    for name, (short, detail) in host.items():
        got = outcome.checks.get(name)
        if name in skipped:
            continue
        if got is None:
            outcome.failures.append(matrix.no_result(name))
        elif row.expect == "confines" and got != (short, detail):
            # What the launcher lets through on the host, the runtime may
            # refuse on its own; and an attempt may not even be set up in a
            # container (no namespace to make, no cgroup2 file system). Either
            # way the row's run without the launcher must show that very answer.
            runtime_refuses = short == "ALLOWED" and got[0] != "ALLOWED"
            if (runtime_refuses or got[0].startswith("cannot try")) and \
                    outcome.baseline.get(name) == got:
                outcome.runtime_answers.add(name)
            else:
                outcome.failures.append(matrix.differs(name, got, "the host", short, detail))
        elif row.expect != "confines":
            judge_refused(outcome, name, got)
    judge_report(outcome)
    for name, _, expected in STEPS:
        got = outcome.steps.get(name)
        if got is None:
            outcome.failures.append(f"step {name!r}: no result")
            continue
        base_status, base_out, status, out = got
        if base_status != 0:
            outcome.failures.append(f"step {name!r}: fails unconfined ({base_status}: {base_out})")
        elif row.expect != "confines":
            if status != 120 or refusal_text(row) not in out:
                outcome.failures.append(f"step {name!r}: {status} ({out}), where the launcher"
                                        " must refuse with 120")
        elif expected == "works" and (status, out) != (0, base_out):
            outcome.failures.append(f"step {name!r}: {status} ({out}), where unconfined it"
                                    f" gives 0 ({base_out})")
        elif expected != "works" and (status == 0 or expected not in out):
            outcome.failures.append(f"step {name!r}: {status} ({out}), where it must fail"
                                    f" with {expected!r}")


def judge_report(outcome: Outcome):
    """A run with the report channel: nothing on it when the command starts;
    where the profile refuses, the step that failed and the errno the
    runtime answered."""
    row = outcome.row
    if outcome.report is None:
        outcome.failures.append("the run with --report-fd gave no result")
        return
    status, line = outcome.report
    if row.expect == "confines":
        if (status, line) != (0, ""):
            outcome.failures.append(f"the run with --report-fd: {status} ({line!r}), where the"
                                    " command starts and the channel stays empty")
        return
    try:
        got = json.loads(line)
    except ValueError:
        got = None
    step = "landlock_query" if row.expect == "landlock" else "filter_install"
    if status != 120 or not isinstance(got, dict) or \
            (got.get("status"), got.get("step"), got.get("errno")) != (120, step, row.errno):
        outcome.failures.append(f"the run with --report-fd: {status} ({line!r}), where the channel"
                                f" says status 120, step {step!r}, errno {row.errno}")


def refusal_text(row: Row) -> str:
    return NO_LANDLOCK if row.expect == "landlock" else NO_SECCOMP + os.strerror(row.errno) \
        + f" (os error {row.errno})"


def judge_refused(outcome: Outcome, name: str, got: tuple):
    row = outcome.row
    short, detail = got
    if name == "probe":
        # The probe installs nothing: a profile that refuses only seccomp(2)
        # leaves it saying "supported", and every run then refuses.
        want = "unsupported (120)" if row.expect == "landlock" else "supported (0)"
        if short != want or (row.expect == "landlock" and NO_LANDLOCK not in detail):
            outcome.failures.append(f"check 'probe': {short} ({detail}), where {want}"
                                    " is expected")
    elif short != "not started (120)" or refusal_text(row) not in detail:
        outcome.failures.append(f"check {name!r}: {short} ({detail}), where the launcher"
                                f" must refuse with 120 and {refusal_text(row)!r}")


# ---------------------------------------------------------------------------
# The report.

def verdict_of(o: Outcome) -> str:
    if o.failures:
        return "**failed**: " + o.failures[0].replace("|", "\\|")
    if o.row.expect == "confines":
        return "supported: confines as on the host"
    return (f"refused as it must be: every run ends with 120 (the profile answers"
            f" errno {o.row.errno})")


def report(outcomes: list, host: dict) -> str:
    summary = ["| runtime | how it ran | probe | seccomp | verdict |",
               "|---|---|---|---|---|"]
    for o in outcomes:
        probe = o.checks.get("probe", ("—", ""))[0]
        seccomp = "none (no container)" if o.row.runtime == "nested" else o.seccomp or "—"
        summary.append(f"| {o.row.name} | {o.how} | {probe} | {seccomp} |"
                       f" {verdict_of(o)} |")
    head = "| | host | " + " | ".join(o.row.key for o in outcomes) + " |"
    rule = "|---" * (len(outcomes) + 2) + "|"
    rows = [head, rule]
    for name in host:
        rows.append(f"| {name} | {host[name][0]} | " + " | ".join(
            o.checks.get(name, ("—", ""))[0] + (" (the runtime's own)" if name in o.runtime_answers
                                                else "") for o in outcomes) + " |")
    cells = []
    for o in outcomes:
        if o.report is None:
            cells.append("—")
        elif not o.report[1]:
            cells.append(f"{o.report[0]}, nothing written")
        else:
            line = json.loads(o.report[1]) if o.report[1].startswith("{") else {}
            cells.append(f"{o.report[0]}, step {line.get('step')}, errno {line.get('errno')}")
    rows.append("| `--report-fd`: status, channel | 0, nothing written | " + " | ".join(cells)
                + " |")
    for name, _, expected in STEPS:
        cells = []
        for o in outcomes:
            got = o.steps.get(name)
            cells.append("—" if got is None else "works" if got[2] == 0 else
                         f"refused ({got[2]})")
        want = "works" if expected == "works" else "refused"
        rows.append(f"| step: {name} | {want} | " + " | ".join(cells) + " |")
    return "\n".join(summary) + "\n\n" + "\n".join(rows)


CONTAINERS = matrix.Matrix(
    name="container matrix",
    source="tests/containers/run_containers.py (ctest -L containers)",
    title="Container runtimes the launcher is proven in",
    intro=[
        "Each row runs the static release launcher in one of the container runtimes",
        "Debian 12 ships, started by the test from an image it builds itself (a static",
        "busybox, the launcher and the kernel matrix's check programs; no registry is",
        "asked for anything), with the runtime's own default seccomp profile, or that",
        "profile less the calls the launcher needs; and once inside the launcher itself.",
        "Each check is one attempt of the escape battery's attacker under the launcher",
        "(read-only, or workspace-write with two roots for the rows that name a root);",
        "in a row that confines it must give exactly what it gives on this machine",
        "outside any container (the `host` column), with two exceptions, marked \"the",
        "runtime's own\" and accepted only where the row's run of the same attempt",
        "without the launcher gives the very same answer: the runtime may refuse on its",
        "own an attempt that the launcher lets through on the host, and an attempt may",
        "not even be set up in a container (`cannot try`). Each workload step runs under",
        "busybox in workspace-write mode, against an unconfined run of the same step.",
        "Where the profile refuses the Landlock calls or seccomp(2), every run must end",
        "with status 120 and the launcher's reason, nothing may start, and a run with",
        "`--report-fd` must carry the step that failed and the errno the runtime",
        "answered. The seccomp column is the `Seccomp:` field of the row's shell: 2, a",
        "filter in force, is the runtime's profile.",
    ],
    table_file="containers.md",
    label=lambda o: o.row.key,
    row_line=lambda o, verdict: f"{o.row.key}: {o.seconds:.1f} s: {verdict}",
)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    matrix.add_arguments(parser, "the static build tree of the kernel matrix's guest programs",
                         "the image and the logs")
    parser.add_argument("--launcher-in-image",
                        help="put this program of the guest build in the launcher's place")
    parser.add_argument("--dockerd", default="/usr/sbin/dockerd",
                        help="the docker daemon to start (another one tests the failure)")
    args = parser.parse_args()
    args.work = args.work.resolve()
    args.guest_build = args.guest_build.resolve()
    rows = ROWS if not args.rows else [r for r in ROWS if r.key in args.rows.split(",")]
    args.work.mkdir(parents=True, exist_ok=True)
    start = time.monotonic()
    try:
        fetched = subprocess.run([str(Path(__file__).resolve().parent.parent / "kernels" /
                                      "fetch_kernels.sh"), str(args.cache)],
                                 capture_output=True, text=True)
        if fetched.returncode != 0:
            raise MatrixError(fetched.stderr.strip() or "fetching busybox failed")
        tools = {name: find_program(args.guest_build, name) for name in TOOLS}
        host = host_checks(tools)
        image_tools = dict(tools)
        if args.launcher_in_image:
            image_tools[LAUNCHER] = find_program(args.guest_build, args.launcher_in_image)
        rootfs = args.work / "rootfs"
        build_rootfs(args, image_tools, rootfs)
        archive = args.work / "rootfs.tar"
        write_tar(rootfs, archive)
    except matrix.ROW_ERRORS as error:
        return CONTAINERS.refuse(error)

    runtimes = {}
    broken = {}  # runtime -> why it could not be started

    def run_row(outcome):
        row = outcome.row
        if row.runtime in broken:
            raise MatrixError(broken[row.runtime])
        if row.runtime not in runtimes:
            runtime = {"podman": lambda: Podman(args.work, False),
                       "podman-rootless": lambda: Podman(args.work, True),
                       "docker": lambda: Docker(args.work, args.dockerd),
                       "nested": lambda: Nested(args.work, rootfs)}[row.runtime]()
            runtimes[row.runtime] = runtime  # stopped at the end, started or not
            try:
                runtime.start(archive)
            except matrix.ROW_ERRORS as error:
                broken[row.runtime] = f"{row.runtime} could not be started: {error}"
                raise MatrixError(broken[row.runtime]) from error
        runtime = runtimes[row.runtime]
        outcome.how = runtime.how() + profile_words(row)
        run = runtime.run(row, args.work)
        outcome.log = run.stdout + run.stderr
        read_output(outcome, run.stdout)
        if run.returncode != 0:
            outcome.failures.append(f"the row's script ended with {run.returncode}: "
                                    + last_line(run.stderr))
        judge(outcome, host)

    def timed(outcome):
        begun = time.monotonic()
        try:
            run_row(outcome)
        finally:
            outcome.seconds = time.monotonic() - begun
            (args.work / f"{outcome.row.key}.log").write_text(outcome.log)

    outcomes = [Outcome(row) for row in rows]
    matrix.run_rows(outcomes, timed)
    for runtime in runtimes.values():
        runtime.stop()
    return matrix.conclude(CONTAINERS, args, outcomes, report(outcomes, host), start)


if __name__ == "__main__":
    sys.exit(main())
