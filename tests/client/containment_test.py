# SPDX-License-Identifier: Apache-2.0
"""The deciding half of containment, from texts and snapshots made here:
where the cgroups are, what a sweep stops, what a limit writes."""

import unittest

from quorlix_linux_sandbox import _containment as containment

HYBRID = """\
25 30 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755
26 25 0:23 / /sys/fs/cgroup/unified rw,nosuid - cgroup2 cgroup2 rw,nsdelegate
27 25 0:24 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw,xattr,name=systemd
28 25 0:25 / /sys/fs/cgroup/pids rw - cgroup cgroup rw,pids
29 25 0:26 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct
30 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
"""
UNIFIED = """\
22 1 0:21 / / rw - ext4 /dev/vda1 rw
35 22 0:30 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate
"""
SPACED = "40 22 0:33 / /mnt/my\\040cgroups rw - cgroup2 none rw\n"


class Mounts(unittest.TestCase):
    def test_the_cgroup_mounts_are_found_in_every_layout(self):
        cases = [
            ("hybrid", HYBRID, "/sys/fs/cgroup/unified",
             {"pids": "/sys/fs/cgroup/pids", "memory": "/sys/fs/cgroup/memory",
              "cpu": "/sys/fs/cgroup/cpu,cpuacct",
              "cpuacct": "/sys/fs/cgroup/cpu,cpuacct"}),
            ("unified", UNIFIED, "/sys/fs/cgroup", {}),
            ("a mount point with a space", SPACED, "/mnt/my cgroups", {}),
            ("none", "22 1 0:21 / / rw - ext4 /dev/vda1 rw\n", None, {}),
        ]
        for name, text, v2, v1 in cases:
            with self.subTest(name):
                found_v2, found_v1 = containment.parse_mountinfo(text)
                self.assertEqual(found_v2, v2)
                for controller, mount in v1.items():
                    self.assertEqual(found_v1[controller], mount)
                self.assertNotIn("rw", found_v1)

    def test_the_processs_own_cgroups_are_read(self):
        text = ("9:name=systemd:/user.slice\n8:pids:/\n"
                "4:memory:/process_api/12b0\n2:cpu,cpuacct:/\n"
                "0::/user.slice/user-1000.slice/session-2.scope\n")
        v2, v1 = containment.parse_proc_cgroup(text)
        self.assertEqual(v2, "/user.slice/user-1000.slice/session-2.scope")
        self.assertEqual((v1["pids"], v1["memory"], v1["cpu"], v1["cpuacct"]),
                         ("/", "/process_api/12b0", "/", "/"))
        self.assertEqual(containment.parse_proc_cgroup("4:memory:/m\n"),
                         (None, {"memory": "/m"}))


class Limits(unittest.TestCase):
    def test_each_limit_writes_its_versions_files(self):
        cases = [
            ("pids", 64, 2, [("pids.max", "64")]),
            ("pids", 64, 1, [("pids.max", "64")]),
            ("memory", 1 << 30, 2, [("memory.max", "1073741824")]),
            ("memory", 1 << 30, 1, [("memory.limit_in_bytes", "1073741824")]),
            ("cpu", 1.5, 2, [("cpu.max", "150000 100000")]),
            ("cpu", 0.25, 1, [("cpu.cfs_period_us", "100000"),
                              ("cpu.cfs_quota_us", "25000")]),
            ("cpu", 0.000001, 2, [("cpu.max", "1000 100000")]),
        ]
        for controller, value, version, files in cases:
            with self.subTest(controller=controller, version=version):
                self.assertEqual(containment.limit_files(controller, value,
                                                         version), files)


class Sweep(unittest.TestCase):
    # The supervisor 100, in its group 100: the launcher's main process
    # ended; 201 a running daemon of its own group with a stopped child,
    # 301 a running grandchild of a running 300; 400 a zombie; 900, not a
    # descendant, runs in the supervisor's group and 950 elsewhere.
    SNAPSHOT = {
        100: (1, 100, "S"),
        201: (100, 201, "S"), 202: (201, 201, "T"),
        300: (100, 300, "R"), 301: (300, 300, "S"),
        400: (100, 200, "Z"),
        900: (1, 100, "S"), 950: (2, 950, "R"),
    }

    def test_a_pass_stops_what_runs_beneath_the_supervisor_only(self):
        running, groups, found = containment.plan_sweep(self.SNAPSHOT, 100,
                                                        100)
        self.assertEqual(found, {201, 202, 300, 301, 400})
        self.assertEqual(running, {201, 300, 301})
        self.assertEqual(groups, {201, 300})

    def test_a_pass_over_stopped_processes_has_nothing_to_stop(self):
        stopped = {pid: (parent, group, "T" if state in "RS" else state)
                   for pid, (parent, group, state) in self.SNAPSHOT.items()
                   if pid != 100}
        stopped[100] = (1, 100, "S")
        running, groups, found = containment.plan_sweep(stopped, 100, 100)
        self.assertEqual((running, groups), (set(), set()))
        self.assertEqual(found, {201, 202, 300, 301, 400})

    def test_a_cycle_in_a_torn_snapshot_ends(self):
        torn = {100: (1, 100, "S"), 5: (6, 5, "R"), 6: (5, 5, "R"),
                7: (100, 7, "R"), 8: (7, 8, "R"), 9: (8, 7, "R")}
        self.assertEqual(containment.descendants(torn, 100), {7, 8, 9})


if __name__ == "__main__":
    unittest.main(verbosity=2)
