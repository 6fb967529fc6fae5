# SPDX-License-Identifier: Apache-2.0
"""Keeping a run inside its bounds: its cgroup, the sweep, its scratch root.

Imported by the supervisor as well as by the caller's side, so it needs
nothing but os, signal, stat and time, and starts fast.

A run gets a cgroup where this process may make one: on cgroup v2 (found
wherever it is mounted, /sys/fs/cgroup or, in the hybrid layout,
/sys/fs/cgroup/unified) a child of this process's own cgroup, which
`cgroup.kill` ends at once, fork bombs and chasers included. The limits
(pids, memory, CPU) go into the v2 cgroup when its parent has the
controller enabled for its children, and otherwise into a child of this
process's cgroup in the v1 hierarchy that has the controller (the hybrid
layout's pids, memory and cpu hierarchies); a limit that neither can carry
is refused, never dropped. Where no v2 cgroup can be made, the supervisor
sweeps: it kills the command's process group, then stops every descendant
it finds until two passes find the same ones and none running, then kills
them all.
"""

import os
import signal
import stat
import time

# run() option -> controller, and the files that carry a value of it, for
# each cgroup version.
LIMITS = {
    "pids_limit": "pids",
    "memory_limit": "memory",
    "cpu_limit": "cpu",
}
CPU_PERIOD_US = 100000
# The controllers of cgroup v1, told apart from the other mount options.
V1_CONTROLLERS = frozenset((
    "blkio", "cpu", "cpuacct", "cpuset", "devices", "freezer", "hugetlb",
    "memory", "misc", "net_cls", "net_prio", "perf_event", "pids", "rdma"))


def limit_files(controller, value, version):
    """[(file name, text)] that set `value` of `controller` (pure)."""
    if controller == "pids":
        return [("pids.max", str(int(value)))]
    if controller == "memory":
        return [("memory.max" if version == 2 else "memory.limit_in_bytes",
                 str(int(value)))]
    quota = max(1000, int(value * CPU_PERIOD_US))
    if version == 2:
        return [("cpu.max", f"{quota} {CPU_PERIOD_US}")]
    return [("cpu.cfs_period_us", str(CPU_PERIOD_US)),
            ("cpu.cfs_quota_us", str(quota))]


def parse_mountinfo(text):
    """(the cgroup2 mount point or None, {v1 controller: mount point}) from
    /proc/self/mountinfo (pure)."""
    v2, v1 = None, {}
    for line in text.splitlines():
        head, _, tail = line.partition(" - ")
        fields, after = head.split(), tail.split()
        if len(fields) < 5 or len(after) < 3:
            continue
        point = fields[4].replace("\\040", " ")
        if after[0] == "cgroup2" and v2 is None:
            v2 = point
        elif after[0] == "cgroup":
            for option in after[2].split(","):
                if option in V1_CONTROLLERS:
                    v1.setdefault(option, point)
    return v2, v1


def parse_proc_cgroup(text):
    """(this process's v2 path or None, {v1 controller: path}) from
    /proc/self/cgroup (pure)."""
    v2, v1 = None, {}
    for line in text.splitlines():
        number, _, rest = line.partition(":")
        controllers, _, path = rest.partition(":")
        if number == "0" and controllers == "":
            v2 = path
        else:
            for controller in controllers.split(","):
                if controller:
                    v1[controller] = path
    return v2, v1


def _read(path):
    with open(path, encoding="ascii", errors="replace") as file:
        return file.read()


def _write(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


class RunCgroup:
    """The cgroups of one run: `kill_dir` the v2 one (or None), `dirs`
    every one the launcher joins."""

    def __init__(self, kill_dir, dirs):
        self.kill_dir = kill_dir
        self.dirs = dirs

    def as_request(self):
        return {"kill_dir": self.kill_dir, "dirs": self.dirs}


def make_run_cgroup(name, limits):
    """The run's cgroups, made; None where neither a v2 cgroup nor a limit
    is to be had. `limits` maps a controller to its value; raises
    LookupError naming a limit no cgroup of this process can carry."""
    try:
        v2_mount, v1_mounts = parse_mountinfo(_read("/proc/self/mountinfo"))
        v2_path, v1_paths = parse_proc_cgroup(_read("/proc/self/cgroup"))
    except OSError:
        v2_mount, v1_mounts, v2_path, v1_paths = None, {}, None, {}
    made = []
    kill_dir = None
    try:
        if v2_mount is not None and v2_path is not None:
            parent = os.path.join(v2_mount, v2_path.lstrip("/"))
            try:
                os.mkdir(os.path.join(parent, name), 0o755)
                kill_dir = os.path.join(parent, name)
                made.append(kill_dir)
                if not os.path.exists(os.path.join(kill_dir, "cgroup.kill")):
                    kill_dir = None  # before Linux 5.14: joined, not killed
            except OSError:
                pass
        for controller, value in limits.items():
            _place_limit(controller, value, kill_dir, made, v1_mounts,
                         v1_paths, name)
    except BaseException:
        remove_cgroups(made)
        raise
    if not made:
        return None
    return RunCgroup(kill_dir, made)


def _place_limit(controller, value, v2_dir, made, v1_mounts, v1_paths, name):
    if v2_dir is not None:
        enabled = _read(os.path.join(os.path.dirname(v2_dir),
                                     "cgroup.subtree_control")).split()
        if controller in enabled:
            for file, text in limit_files(controller, value, 2):
                _write(os.path.join(v2_dir, file), text)
            return
    mount, path = v1_mounts.get(controller), v1_paths.get(controller)
    if mount is not None and path is not None:
        folder = os.path.join(mount, path.lstrip("/"), name)
        try:
            if folder not in made:
                os.mkdir(folder, 0o755)
                made.append(folder)
            for file, text in limit_files(controller, value, 1):
                _write(os.path.join(folder, file), text)
            return
        except OSError as error:
            raise LookupError(f"the {controller} limit needs a cgroup, and "
                              f"{folder} cannot carry it: "
                              f"{error.strerror}") from None
    raise LookupError(f"the {controller} limit needs a cgroup with the "
                      f"{controller} controller, and this process can make "
                      f"none")


def join_cgroups(dirs):
    """Moves the calling process into each of `dirs` (in a fresh child)."""
    me = str(os.getpid())
    for folder in dirs:
        _write(os.path.join(folder, "cgroup.procs"), me)


def cgroup_members(folder):
    try:
        return [int(word) for word in _read(
            os.path.join(folder, "cgroup.procs")).split()]
    except OSError:
        return []


def _events(folder):
    try:
        return dict(line.split() for line in _read(
            os.path.join(folder, "cgroup.events")).splitlines())
    except (OSError, ValueError):
        return {}


def freeze_cgroup(folder, seconds=0.2):
    """Freezes the cgroup, waiting at most `seconds` for it to be frozen."""
    try:
        _write(os.path.join(folder, "cgroup.freeze"), "1")
    except OSError:
        return
    until = time.monotonic() + seconds
    while _events(folder).get("frozen") != "1" and time.monotonic() < until:
        time.sleep(0.002)


def kill_cgroup(folder, deadline):
    """Kills every process of the cgroup and waits, until `deadline`, for
    it to be empty. Whether it is."""
    try:
        _write(os.path.join(folder, "cgroup.kill"), "1")
    except OSError:
        return False
    while _events(folder).get("populated") != "0":
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.002)
    return True


def remove_cgroups(dirs, seconds=1.0):
    """Removes the run's cgroups, the v1 ones once their last task is gone."""
    until = time.monotonic() + seconds
    for folder in reversed(dirs):
        while True:
            try:
                os.rmdir(folder)
            except FileNotFoundError:
                break
            except OSError:
                if time.monotonic() >= until:
                    break
                time.sleep(0.005)
                continue
            break


# --- the sweep ----------------------------------------------------------------

def read_processes():
    """{pid: (parent, process group, state)} of every process in /proc."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as status:
                fields = status.read().rpartition(b")")[2].split()
            found[int(name)] = (int(fields[1]), int(fields[2]),
                                fields[0].decode())
        except (OSError, IndexError, ValueError):
            continue
    return found


def descendants(processes, root):
    """The pids beneath `root` in a snapshot of processes (pure)."""
    children = {}
    for pid, (parent, _, _) in processes.items():
        children.setdefault(parent, []).append(pid)
    found, pending = set(), list(children.get(root, ()))
    while pending:
        pid = pending.pop()
        if pid not in found:
            found.add(pid)
            pending.extend(children.get(pid, ()))
    return found


def plan_sweep(processes, root, own_group):
    """What one pass does, from a snapshot (pure): (pids to stop, process
    groups to stop, every descendant). Stopped and dead processes need no
    stopping; the caller's own group is never signalled."""
    found = descendants(processes, root)
    running = {pid for pid in found if processes[pid][2] not in "TtZX"}
    groups = {processes[pid][1] for pid in running} - {own_group, 0}
    return running, groups, found


def holds_pipe(pid, inodes):
    """Whether process `pid` has one of the pipes `inodes` open."""
    wanted = {f"pipe:[{inode}]" for inode in inodes}
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for name in names:
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}") in wanted:
                return True
        except OSError:
            continue
    return False


def _signal(pid, signum, group=False):
    try:
        (os.killpg if group else os.kill)(pid, signum)
    except OSError:
        pass


def sweep(group, deadline, inodes):
    """Ends every descendant of this process: `group` stopped, counted and
    killed first, then every descendant found stopped, pass after pass,
    until two passes in a row find the same ones and none running, or
    `deadline` passes; then all of them killed and reaped. Returns (the living processes found, whether
    one held a pipe of `inodes`).

    One pass is not enough: a process that forks and exits while /proc is
    read shows as dead, and its child, made after the listing, not at all."""
    me, own_group = os.getpid(), os.getpgrp()
    if not has_children():
        return set(), False
    # The group is stopped before it is read: a member forked while /proc
    # is read, and killed with the group before the next read, would be
    # counted by neither.
    if group != own_group:
        _signal(group, signal.SIGSTOP, group=True)
    snapshot = read_processes()
    seen = {pid for pid in descendants(snapshot, me)
            if snapshot[pid][1] == group and snapshot[pid][2] not in "ZX"}
    cut = any(holds_pipe(pid, inodes) for pid in seen)
    if group != own_group:
        _signal(group, signal.SIGKILL, group=True)
    previous = None
    while time.monotonic() < deadline:
        snapshot = read_processes()
        running, groups, found = plan_sweep(snapshot, me, own_group)
        found = {pid for pid in found if snapshot[pid][2] not in "ZX"}
        for pid in found - seen:
            cut = cut or holds_pipe(pid, inodes)
        seen |= found
        if not running and found == previous:
            break
        previous = found
        for target in groups:
            _signal(target, signal.SIGSTOP, group=True)
        for pid in running:
            _signal(pid, signal.SIGSTOP)
    kill_children()
    return seen, cut


def settle_group(group, deadline):
    """Reaps and waits, until `deadline` at most, while a descendant of this
    process in process group `group` is alive. After the time limit's
    SIGTERM to the group, a member that has not yet run to die of it is no
    process the command left behind."""
    me = os.getpid()
    while has_children() and time.monotonic() < deadline:
        snapshot = read_processes()
        if not any(snapshot[pid][1] == group and snapshot[pid][2] not in "ZX"
                   for pid in descendants(snapshot, me)):
            return
        time.sleep(0.001)


def has_children():
    """Whether this process has a living child, reaping the dead ones.
    Every living descendant of a subreaper has a living child of it
    above it, so none means no descendant at all."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def kill_children():
    """SIGKILL to every descendant until none is left, reaping each one."""
    me = os.getpid()
    while has_children():
        for pid in descendants(read_processes(), me):
            _signal(pid, signal.SIGKILL)
        reaped = False
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                break
            reaped = True
        if not reaped:
            # A child found too late for this round: one reparented here
            # after the listing. Look again shortly.
            time.sleep(0.002)


# --- the scratch root ---------------------------------------------------------

def remove_tree(path):
    """Removes a scratch root, whatever modes the command left in it.

    Each pass makes writable and searchable the folders that refused it
    (never through a link: only what lstat calls a directory is changed), so
    a tree of folders the command made unreadable goes in a few passes.
    """
    import shutil

    def open_up(function, failed, _):
        for folder in (os.path.dirname(failed), failed):
            try:
                if stat.S_ISDIR(os.lstat(folder).st_mode):
                    os.chmod(folder, stat.S_IRWXU)
            except OSError:
                pass
    for _ in range(16):
        if not os.path.lexists(path):
            return
        shutil.rmtree(path, onerror=open_up)
