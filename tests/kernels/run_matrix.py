#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The kernel matrix: boots Debian's own kernels in QEMU, each from one
initramfs holding a static busybox, the static launcher and the project's
test programs, and judges what each guest reports.

Each row must report the Landlock ABI it is known for; its kernel checks
(tests/kernels/kernel_checks.cpp) must come out exactly as they do on the
build machine under the ABI emulator at that ABI; and every test program the
row runs must pass. Anything else, a download that fails, a guest that
panics, hangs or stops early included, is a failure that names the row and
the cause. Writes a report (markdown) of the run, and exits 0 only when every
row passed (or, with --expect-failure, only when every row failed).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "matrix"))
import matrix  # noqa: E402
from matrix import MatrixError, find_program, helper_programs  # noqa: E402


@dataclass
class Row:
    name: str
    suite: str
    landlock: str  # what the row is known for, in words
    abi_ok: object  # predicate on the reported ABI
    has_landlock: bool = True
    without_landlock_lsm: bool = False  # booted with lsm= less landlock
    arch: str = "amd64"  # Debian's name of the kernel's architecture


ROWS = [
    Row("bullseye", "bullseye", "none (ENOSYS)", lambda abi: abi == 0, has_landlock=False),
    Row("bookworm", "bookworm", "ABI 2", lambda abi: abi == 2),
    Row("trixie", "trixie", "ABI 6", lambda abi: abi == 6),
    # The first version that handles UDP; anything later is enforced as 10.
    Row("sid", "sid", "ABI 10 or later", lambda abi: abi >= 10),
    Row("trixie, lsm= without landlock", "trixie", "disabled (EOPNOTSUPP)",
        lambda abi: abi == 0, has_landlock=False, without_landlock_lsm=True),
    # The arm64 launcher and test programs, on Debian's arm64 kernels under
    # software emulation of a virtual arm64 machine.
    Row("arm64 bookworm", "bookworm", "ABI 2", lambda abi: abi == 2, arch="arm64"),
    Row("arm64 trixie", "trixie", "ABI 6", lambda abi: abi == 6, arch="arm64"),
    Row("arm64 sid", "sid", "ABI 10 or later", lambda abi: abi >= 10, arch="arm64"),
]

# Each architecture's emulator, machine, serial console and strip, and how
# many times the time limit its guests get: an arm64 guest is emulated
# instruction by instruction on the x86-64 build machine.
MACHINES = {
    "amd64": (["qemu-system-x86_64"], "ttyS0", "strip", 1),
    "arm64": (["qemu-system-aarch64", "-M", "virt", "-cpu", "max"], "ttyAMA0",
              "aarch64-linux-gnu-strip", 4),
}

# Checks of x86-64's other calling conventions (x32, int $0x80), which an
# arm64 guest's programs do not have; every other check holds on both.
X86_64_ONLY_CHECKS = {"x32 socket", "int $0x80 socket"}

# The test programs run in each guest, by target name; "landlock" marks the
# ones that need a kernel with Landlock. Their tests come in as they are
# added to these programs.
PROGRAMS = [
    ("syscall_filter_kernel_test", "any"),
    ("landlock_confinement_test", "any"),
    ("confinement_test", "landlock"),
    ("probe_test", "landlock"),
    # Each option of isolation is enforced where the ABI has it and refused
    # with status 120 where it does not: scopes from 6, pathname sockets from 9.
    ("isolation_test", "landlock"),
    ("escape_battery_test", "landlock"),
    # Hidden paths stay unreadable by every road, on every ABI from 1.
    ("hide_battery_test", "landlock"),
]

# Checks whose outcome turns at an ABI that the build machine's kernel may
# not reach. The emulator can only show what that kernel enforces (from
# ABI 10 the launcher hands it UDP rights an older one refuses), so a guest
# above it is held to these instead: name -> (first ABI that refuses it,
# what it gives there, what it gives before).
TURNS_AT_ABI = {
    "UDP send": (10, "EACCES", "ALLOWED"),
}

# The programs the guest runs besides, by target name.
TOOLS = ["quorlix-linux-sandbox", "attacker", "kernel_checks", "abi_emulator"]

# The programs that make the file systems the tests mount on loop images,
# with the files they read: the build machine's own for amd64, bookworm's
# for arm64 (fetch_kernels.sh unpacks them into the cache's mkfs-root). In
# the guest they lie in /usr/sbin, and the libraries where the tree they
# come from has them, beside the dynamic loader's own.
MKFS_PROGRAMS = ["mkfs.btrfs", "mkfs.ext4", "mkfs.xfs"]
MKFS_FILES = ["/etc/mke2fs.conf"]
LIBRARY_DIRS = {"amd64": ["/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"],
                "arm64": ["/lib/aarch64-linux-gnu", "/usr/lib/aarch64-linux-gnu"]}
# The program whose tests make those file systems: every guest has the
# modules and the mkfs programs, so a test of it that skips is a fault (a
# module that did not load, a mkfs that failed), not a reason.
FILE_SYSTEM_PROGRAM = "escape_battery_test"


@dataclass
class Outcome(matrix.Outcome):
    release: str = ""
    abi: int = -1
    lsm: str = ""
    programs: dict = field(default_factory=dict)  # name -> (status, summary)
    modules: dict = field(default_factory=dict)  # name -> "loaded", "built in", "failed: ..."
    log: Path = None


# ---------------------------------------------------------------------------
# The initramfs: a "newc" cpio archive, written here so that nothing beyond
# Python is needed and the same tree gives the same bytes.

def cpio_entry(name: str, mode: int, data: bytes = b"", ino: int = 0) -> bytes:
    encoded = name.encode() + b"\0"
    fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    pad = lambda n: b"\0" * ((4 - n % 4) % 4)
    return header + encoded + pad(len(header) + len(encoded)) + data + pad(len(data))


def write_initramfs(path: Path, files: dict, dirs: dict):
    """files: guest path -> (bytes, mode); dirs: guest path -> mode. Every
    other directory on the way to a file is made with mode 0755."""
    every_dir = {}
    for guest in list(files) + list(dirs):
        parent = Path(guest).parent
        while str(parent) != "/":
            every_dir.setdefault(str(parent), 0o755)
            parent = parent.parent
    every_dir.update(dirs)
    with open(path, "wb") as out:
        ino = 1
        for d, mode in sorted(every_dir.items()):
            out.write(cpio_entry(d.lstrip("/"), 0o040000 | mode, ino=ino))
            ino += 1
        for guest, (data, mode) in sorted(files.items()):
            out.write(cpio_entry(guest.lstrip("/"), 0o100000 | mode, data, ino))
            ino += 1
        out.write(cpio_entry("TRAILER!!!", 0))


def stripped(program: Path, work: Path, strip: str = "strip") -> bytes:
    copy = work / program.name
    shutil.copyfile(program, copy)
    subprocess.run([strip, "--strip-all", str(copy)], check=True)
    return copy.read_bytes()


def dynamic_needs(program: Path) -> tuple:
    """The dynamic loader a program names and the libraries it needs."""
    run = subprocess.run(["readelf", "-ld", "-W", str(program)], capture_output=True,
                         text=True, check=True)
    interpreter = re.search(r"Requesting program interpreter: ([^\]]+)\]", run.stdout)
    return (interpreter.group(1) if interpreter else None,
            re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run.stdout))


def mkfs_root(args, arch: str) -> Path:
    return Path("/") if arch == "amd64" else cache_of(args, arch) / "mkfs-root"


def in_tree(root: Path, path: str) -> Path:
    """`path` of the tree at `root`, its symbolic links followed within the
    tree (an unpacked package's absolute links name the tree's own files)."""
    current = root / path.lstrip("/")
    for _ in range(40):
        if not current.is_symlink():
            return current
        target = os.readlink(current)
        current = (root / target.lstrip("/") if target.startswith("/")
                   else current.parent / target)
    raise MatrixError(f"{path}: too many symbolic links in {root}")


def mkfs_files(root: Path, arch: str) -> dict:
    """The mkfs programs of the tree at `root`, with everything they load,
    as guest path -> (bytes, mode)."""
    files = {path: (in_tree(root, path).read_bytes(), 0o644) for path in MKFS_FILES}
    pending = []
    for name in MKFS_PROGRAMS:
        found = [f"{d}/{name}" for d in ("/usr/sbin", "/sbin") if in_tree(root, f"{d}/{name}").exists()]
        if not found:
            raise MatrixError(f"{root} has no {name}")
        pending.append((f"/usr/sbin/{name}", found[0]))
    while pending:
        guest, path = pending.pop()
        if guest in files:
            continue
        program = in_tree(root, path)
        files[guest] = (program.read_bytes(), 0o755)
        interpreter, libraries = dynamic_needs(program)
        if interpreter:
            pending.append((interpreter, interpreter))
        for library in libraries:
            found = [f"{d}/{library}" for d in LIBRARY_DIRS[arch]
                     if in_tree(root, f"{d}/{library}").exists()]
            if not found:
                raise MatrixError(f"{path} needs {library}, which {root} lacks")
            pending.append((found[0], found[0]))
    return files


def build_initramfs(args, work: Path, tools: dict, programs: dict, arch: str = "amd64") -> Path:
    guest_launcher = tools["quorlix-linux-sandbox"]
    build = args.guest_build if arch == "amd64" else args.guest_build_arm64
    strip = MACHINES[arch][2]
    files = {
        "/init": ((args.guest_init or HERE / "init.sh").read_bytes(), 0o755),
        "/bin/busybox": ((cache_of(args, arch) / "busybox").read_bytes(), 0o755),
        "/etc/passwd": (b"root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/false\n", 0o644),
        "/etc/group": (b"root:x:0:\nnogroup:x:65534:\n", 0o644),
    }
    files.update(mkfs_files(mkfs_root(args, arch), arch))
    for path in helper_programs(build) + list(programs.values()):
        files[str(path)] = (stripped(path, work, strip), 0o755)
    if args.launcher_in_guest:
        stand_in = find_program(build, args.launcher_in_guest)
        files[str(guest_launcher)] = (stripped(stand_in, work, strip), 0o755)
    entries = " ".join(f"{programs[name]}:{needs}" for name, needs in PROGRAMS)
    conf = (f"LAUNCHER={guest_launcher}\nATTACKER={tools['attacker']}\n"
            f"KERNEL_CHECKS={tools['kernel_checks']}\nPROGRAMS='{entries}'\n")
    files["/qls/guest.conf"] = (conf.encode(), 0o644)
    image = work / f"initramfs-{arch}.cpio"
    directories = {"/proc": 0o555, "/sys": 0o555, "/dev": 0o755, "/tmp": 0o1777,
                   "/usr/lib": 0o755, "/root": 0o700}
    write_initramfs(image, files, directories)
    return image


def with_modules(image: Path, modules: Path, out: Path) -> Path:
    """The initramfs of an architecture with the modules of one kernel in
    a second archive after it, which the kernel unpacks over the first:
    /qls/modules, which init.sh loads from."""
    files = {}
    if (modules / "order").exists():
        files = {f"/qls/modules/{p.name}": (p.read_bytes(), 0o644)
                 for p in sorted(modules.iterdir()) if p.is_file()}
    second = out.with_suffix(".modules")
    write_initramfs(second, files, {})
    with open(out, "wb") as whole:
        for part in (image, second):
            with open(part, "rb") as data:
                shutil.copyfileobj(data, whole)
    second.unlink()
    return out


# ---------------------------------------------------------------------------
# Booting and reading the serial log.

def lsm_without_landlock(config: Path) -> str:
    match = re.search(r'^CONFIG_LSM="([^"]*)"', config.read_text(), re.M)
    if not match:
        raise MatrixError("the kernel's build configuration names no CONFIG_LSM")
    return ",".join(m for m in match.group(1).split(",") if m != "landlock")


def cache_of(args, arch: str) -> Path:
    """Where the kernels and busybox of an architecture are kept."""
    return args.cache if arch == "amd64" else args.cache / arch


def boot(args, row: Row, image: Path, work: Path, outcome: Outcome):
    kernel_dir = cache_of(args, row.arch) / row.suite
    emulator, console, _, slowness = MACHINES[row.arch]
    time_limit = args.time_limit * slowness
    outcome.release = (kernel_dir / "release").read_text().strip()
    # Under software emulation on a busy machine the timer interrupt can come
    # late enough for the kernel's IO-APIC timer check to give up and panic:
    # no_timer_check skips that check, as for any virtual machine.
    append = f"console={console} panic=-1 quiet loglevel=1 no_timer_check"
    append += " qls.landlock=" + ("1" if row.has_landlock else "0")
    if row.without_landlock_lsm:
        append += " lsm=" + lsm_without_landlock(kernel_dir / "config")
    outcome.log = work / (re.sub(r"[^a-z0-9]+", "-", row.name) + ".log")
    # An arm64 guest is always emulated: the build machine is x86-64.
    accel = ["-accel", "kvm"] if args.accel == "kvm" and row.arch == "amd64" else ["-accel", "tcg"]
    command = [*emulator, *accel, "-nographic", "-no-reboot", "-nic", "none",
               "-m", "512M", "-smp", "1", "-kernel", str(kernel_dir / "vmlinuz"),
               "-initrd", str(image), "-append", append]
    start = time.monotonic()
    with open(outcome.log, "wb") as log:
        guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT)
        try:
            guest.wait(timeout=time_limit)
        except subprocess.TimeoutExpired:
            guest.kill()  # this guest's own process, by its id
            guest.wait()
            outcome.failures.append(
                f"the guest did not power off within {time_limit} s and was stopped"
                f" (last line: {last_line(outcome.log)!r})")
    outcome.seconds = time.monotonic() - start
    if guest.returncode not in (0, -9):
        outcome.failures.append(f"qemu ended with status {guest.returncode}"
                                f" (last line: {last_line(outcome.log)!r})")


def serial_lines(log: Path):
    text = log.read_bytes().decode("utf-8", "replace").replace("\r", "")
    # The firmware's screen-clearing sequences come before the first line.
    return [re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1bc", "", line) for line in text.split("\n")]


def gtest_plain(line: str) -> str:
    return re.sub(r"\x1b\[[0-9;]*m", "", line)


def last_line(log: Path) -> str:
    lines = [l for l in serial_lines(log) if l.strip()]
    return lines[-1][-160:] if lines else ""


def read_log(outcome: Outcome):
    lines = serial_lines(outcome.log)
    seen = set()
    current = None
    for line in lines:
        if "Kernel panic" in line:
            outcome.failures.append("the kernel panicked: " + line.strip())
        if "KVM internal error" in line:
            outcome.failures.append("the virtual machine stopped: " + line.strip())
        if matrix.read_check(line, outcome.checks):
            continue
        tally = re.match(r"\[\s+(PASSED|SKIPPED|FAILED)\s+\] (\d+) tests?", gtest_plain(line))
        if current and tally:
            status, summary = outcome.programs[current]
            summary += (", " if summary else "") + f"{tally.group(2)} {tally.group(1).lower()}"
            outcome.programs[current] = (status, summary)
        # The firmware's last output may share the line of the first marker.
        marker = matrix.marker(line, "qls-guest")
        if not marker:
            continue
        word, rest = marker
        seen.add(word)
        if word == "release" and rest != outcome.release:
            outcome.failures.append(f"the guest runs {rest!r}, not {outcome.release!r}")
        elif word == "lsm":
            outcome.lsm = rest
        elif word == "module":
            name, _, state = rest.partition(" ")
            outcome.modules[name] = state
        elif word == "checks" and rest != "status 0":
            outcome.failures.append(matrix.checks_ended(rest))
        elif word == "program":
            program = re.match(r"(.*) (?:start|status (\d+))$", rest)
            if not program:
                continue
            name = Path(program.group(1)).name
            if program.group(2) is None:
                current = name
                outcome.programs[name] = (None, "")
            else:
                summary = outcome.programs.get(name, (None, ""))[1]
                outcome.programs[name] = (int(program.group(2)), summary)
                current = None
    missing = matrix.missing_marker(seen)
    if missing:
        outcome.failures.append(
            f"the serial log ends before the guest finished (no {missing!r} marker;"
            f" last line: {last_line(outcome.log)!r})")
    probe = outcome.checks.get("probe")
    if probe:
        outcome.abi = probe_abi(probe[1])


# ---------------------------------------------------------------------------
# Judging.

def probe_abi(detail: str) -> int:
    match = re.search(r'"landlock_abi":(-?\d+)', detail)
    return int(match.group(1)) if match else -1


def emulated_checks(tools: dict, abi: int, cache: dict) -> dict:
    """The kernel checks on the build machine, told that its ABI is `abi`."""
    if abi not in cache:
        run = subprocess.run(
            [str(tools["abi_emulator"]), str(abi), "--", str(tools["kernel_checks"]),
             str(tools["quorlix-linux-sandbox"]), str(tools["attacker"])],
            capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            raise MatrixError(f"the kernel checks failed on the build machine at ABI {abi}:"
                              f" {run.stderr.strip()}")
        cache[abi] = matrix.read_checks(run.stdout)
    return cache[abi]


def build_machine_abi(tools: dict) -> int:
    """The Landlock ABI of the build machine's own kernel, from the probe."""
    run = subprocess.run([str(tools["quorlix-linux-sandbox"]), "--probe"],
                         capture_output=True, text=True, timeout=60)
    return max(probe_abi(run.stdout), 0)


def expected_checks(tools: dict, abi: int, own: int, cache: dict) -> dict:
    """What each check must give on a guest that reports `abi`: the same as
    on the build machine under the emulator at that ABI. Above the build
    machine's own ABI, the probe is still asked at `abi`, but the attempts
    are run at the build machine's ABI, which every version after it must
    match but for the checks of TURNS_AT_ABI (whose detail is then None).
    `own` is the build machine's ABI."""
    if abi <= own:
        return emulated_checks(tools, abi, cache)
    checks = dict(emulated_checks(tools, own, cache))
    checks["probe"] = emulated_checks(tools, abi, cache)["probe"]
    for name, (first, refused, allowed) in TURNS_AT_ABI.items():
        checks[name] = (refused if abi >= first else allowed, None)
    return checks


def judge(outcome: Outcome, tools: dict, own_abi: int, cache: dict):
    row = outcome.row
    if outcome.abi < 0:
        if not outcome.failures:
            outcome.failures.append("the guest gave no probe report")
        return
    if not row.abi_ok(outcome.abi):
        outcome.failures.append(f"the kernel reported Landlock ABI {outcome.abi},"
                                f" where {row.landlock} was expected")
    if row.without_landlock_lsm and "landlock" in outcome.lsm.split(","):
        outcome.failures.append("Landlock is still among the active modules: " + outcome.lsm)
    expected = expected_checks(tools, outcome.abi, own_abi, cache)
    for name, (short, detail) in expected.items():
        if row.arch != "amd64" and name in X86_64_ONLY_CHECKS:
            continue
        got = outcome.checks.get(name)
        if got is None:
            outcome.failures.append(matrix.no_result(name))
        elif (got[0] != short) if detail is None else (got[1] != detail):
            outcome.failures.append(matrix.differs(name, got, f"ABI {outcome.abi}", short, detail))
    for name, needs in PROGRAMS:
        if needs == "landlock" and not row.has_landlock:
            continue
        status, summary = outcome.programs.get(name, (None, ""))
        if status is None:
            outcome.failures.append(f"{name}: did not finish")
        elif status != 0:
            outcome.failures.append(f"{name}: failed (status {status}; the log has its output)")
        elif name == FILE_SYSTEM_PROGRAM and "skipped" in summary:
            outcome.failures.append(f"{name}: {summary}, where the guest can make the file"
                                    " systems (the log says why)")


# ---------------------------------------------------------------------------
# The report.

def modules_cell(modules: dict) -> str:
    """How many modules loaded or were built in; the others by name, with
    why (a module for a CPU feature the guest lacks fails, "No such device")."""
    if not modules:
        return "—"
    states = list(modules.values())
    cells = [f"{states.count(s)} {s}" for s in ("loaded", "built in") if s in states]
    for name, state in modules.items():
        if state.startswith("failed"):
            cells.append(f"{name} failed ({state.rsplit(': ', 1)[-1]})")
        elif state not in ("loaded", "built in"):
            cells.append(f"{name} {state}")
    return ", ".join(cells)


def report(outcomes: list, check_names: list) -> str:
    head = "| | " + " | ".join(o.row.name for o in outcomes) + " |"
    rule = "|---" * (len(outcomes) + 1) + "|"
    rows = [
        "| kernel | " + " | ".join(f"`{o.release}`" for o in outcomes) + " |",
        "| Landlock expected | " + " | ".join(o.row.landlock for o in outcomes) + " |",
        "| ABI reported | " + " | ".join(str(o.abi) if o.abi >= 0 else "—" for o in outcomes) + " |",
    ]
    for name in check_names:
        rows.append(f"| {name} | " + " | ".join(
            "x86-64 only" if o.row.arch != "amd64" and name in X86_64_ONLY_CHECKS
            else o.checks.get(name, ("—", ""))[0] for o in outcomes) + " |")
    rows.append("| modules for the file-system rows | " + " | ".join(
        modules_cell(o.modules) for o in outcomes) + " |")
    for name, _ in PROGRAMS:
        cells = []
        for o in outcomes:
            status, summary = o.programs.get(name, (None, ""))
            cells.append("not run" if status is None and not summary else
                         (summary or "passed") if status == 0 else f"failed ({status})")
        rows.append(f"| `{name}` | " + " | ".join(cells) + " |")
    rows.append("| verdict | " + " | ".join(
        "passed" if not o.failures else "**failed**" for o in outcomes) + " |")
    return "\n".join([head, rule] + rows)


KERNELS = matrix.Matrix(
    name="kernel matrix",
    source="tests/kernels/run_matrix.py (ctest -L kernels)",
    title="Kernels the launcher is proven on",
    intro=[
        "Each column is one of Debian's own kernels, booted in QEMU from one initramfs",
        "that holds a static busybox, the static release launcher and the project's test",
        "programs built statically: amd64 kernels with the x86-64 build, and the arm64",
        "columns Debian's arm64 kernels on an emulated arm64 machine (`-M virt -cpu max`)",
        "with the aarch64 build. The arm64 columns have no checks of x86-64's other",
        "calling conventions (x32 and `int $0x80`); every other check is held to the",
        "same outcome. The kernel must report the Landlock ABI it is known",
        "for. Each check is one attempt of the escape battery's attacker under the",
        "launcher (read-only, or workspace-write with two roots for the rows that name",
        "a root), or, for the rows that name a `--scope`, of the test tool `inspect`",
        "against a process or socket outside the sandbox; its outcome must equal what",
        "the launcher gives for the reported ABI on the build machine under the ABI",
        "emulator. A kernel above the build machine's own ABI is held to the outcomes",
        "at the build machine's ABI, but for its probe and for UDP send, which it must",
        "refuse from ABI 10 on. The test programs then run in the guest as they run",
        "here; `not run` marks the ones that need Landlock on a kernel without it, and",
        "the escape battery leaves out the attempts that the kernel's Landlock is too",
        "old to refuse.",
        "",
        "The escape battery's file-system rows (btrfs subvolumes and reflinks, and the",
        "requests on a whole ext4 or XFS file system) make loop images in the guest: each",
        "kernel's own modules for loop, ext4, btrfs and xfs, with what they need, are",
        "loaded at boot (the row of modules says how each went; `crc32c_intel` needs",
        "SSE4.2, which the emulated CPU lacks, and `crc32c_generic` stands in), and the",
        "initramfs holds bookworm's mkfs programs (the build machine's for amd64, the",
        "arm64 packages for arm64) with their libraries and loader. Every guest with",
        "Landlock must run every one of these rows.",
    ],
    table_file="kernels.md",
    label=lambda o: o.row.name,
    row_line=lambda o, verdict: (f"{o.row.name}: {o.release}, ABI {o.abi}, {o.seconds:.1f} s:"
                                 f" {verdict} (log {o.log})"),
)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    matrix.add_arguments(parser, "the static build tree of the guest's programs",
                         "logs and the initramfs")
    parser.add_argument("--guest-build-arm64", type=Path,
                        help="the same for aarch64; without it, the arm64 rows are left out")
    parser.add_argument("--launcher-in-guest",
                        help="put this program of the guest build in the launcher's place")
    parser.add_argument("--guest-init", type=Path,
                        help="boot the guests with this /init instead of the matrix's own")
    parser.add_argument("--time-limit", type=int, default=240, help="seconds per guest")
    parser.add_argument("--accel", choices=["tcg", "kvm"],
                        default=os.environ.get("QLS_KERNELS_ACCEL", "tcg"))
    args = parser.parse_args()
    # The programs keep their build paths in the guest, where the tests find them.
    args.guest_build = args.guest_build.resolve()
    if args.guest_build_arm64:
        args.guest_build_arm64 = args.guest_build_arm64.resolve()

    rows = [r for r in ROWS if r.arch == "amd64" or args.guest_build_arm64]
    if args.rows:
        wanted = args.rows.split(",")
        rows = [r for r in rows if r.suite in wanted or r.name in wanted]
    args.work.mkdir(parents=True, exist_ok=True)
    start = time.monotonic()
    try:
        arches = sorted({r.arch for r in rows})
        for arch in arches:
            suites = sorted({r.suite for r in rows if r.arch == arch})
            fetched = subprocess.run([str(HERE / "fetch_kernels.sh"), "--arch", arch,
                                      str(cache_of(args, arch)), *suites],
                                     capture_output=True, text=True)
            if fetched.returncode != 0:
                raise MatrixError(fetched.stderr.strip() or "fetching the kernels failed")
        # The build machine's programs judge every row: they are x86-64's.
        tools = {name: find_program(args.guest_build, name) for name in TOOLS}
        images = {}
        for arch in arches:
            build = args.guest_build if arch == "amd64" else args.guest_build_arm64
            guest_tools = {name: find_program(build, name) for name in TOOLS}
            programs = {name: find_program(build, name) for name, _ in PROGRAMS}
            with tempfile.TemporaryDirectory(dir=args.work) as scratch:
                image = build_initramfs(args, Path(scratch), guest_tools, programs, arch)
                for suite in sorted({r.suite for r in rows if r.arch == arch}):
                    images[(arch, suite)] = with_modules(
                        image, cache_of(args, arch) / suite / "modules",
                        args.work / f"initramfs-{arch}-{suite}.cpio")
    except (MatrixError, OSError, subprocess.CalledProcessError) as error:
        return KERNELS.refuse(error)

    outcomes = [Outcome(row) for row in rows]
    # As many guests at once as this process may use CPUs, the slowest
    # first: each emulated guest keeps one CPU busy, and on a machine with
    # fewer CPUs than rows, guests sharing them would run past their time
    # limits. Then the judging, one after the other, which shares the build
    # machine's emulated checks.
    booted = sorted(outcomes, key=lambda o: -MACHINES[o.row.arch][3])
    matrix.run_rows(booted, lambda o: boot(args, o.row, images[(o.row.arch, o.row.suite)],
                                           args.work, o),
                    workers=min(len(outcomes), len(os.sched_getaffinity(0))))
    cache = {}
    own_abi = build_machine_abi(tools)

    def judged(outcome):
        read_log(outcome)
        judge(outcome, tools, own_abi, cache)
    matrix.run_rows(outcomes, judged)

    check_names = list(next(iter(cache.values()), {}).keys()) if cache else []
    return matrix.conclude(KERNELS, args, outcomes, report(outcomes, check_names), start)


if __name__ == "__main__":
    sys.exit(main())
