#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""fetch_kernels.sh against a local archive made here: the two layouts of
Debian's kernel packages, a second run that downloads nothing, and the
failures it must name (a suite the archive lacks, a package without an
image)."""

import hashlib
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from keep_modules_test import module_elf  # noqa: E402

FETCH = Path(__file__).resolve().parent / "fetch_kernels.sh"


class LocalArchive:
    """A Debian archive in a directory: one suite, component main, one
    architecture."""

    def __init__(self, root: Path, suite: str = "suite", arch: str = "amd64"):
        self.root, self.suite, self.arch = root, suite, arch
        self.packages = []

    def add(self, name: str, files: dict, depends: str = ""):
        tree = self.root / "build" / name
        for path, content in files.items():
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_bytes(content)
        control = (f"Package: {name}\nVersion: 1\nArchitecture: {self.arch}\nMaintainer: t <t@t>\n"
                   f"Description: test\n" + (f"Depends: {depends}\n" if depends else ""))
        (tree / "DEBIAN").mkdir(parents=True, exist_ok=True)
        (tree / "DEBIAN" / "control").write_text(control)
        deb = self.root / "pool" / f"{name}_1_{self.arch}.deb"
        deb.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(deb)], check=True,
                       capture_output=True)
        data = deb.read_bytes()
        self.packages.append(control + f"Filename: pool/{deb.name}\nSize: {len(data)}\n"
                             f"SHA256: {hashlib.sha256(data).hexdigest()}\n")

    def publish(self):
        index = self.root / "dists" / self.suite / "main" / f"binary-{self.arch}" / "Packages"
        index.parent.mkdir(parents=True, exist_ok=True)
        index.write_text("\n".join(self.packages))
        data = index.read_bytes()
        (self.root / "dists" / self.suite / "Release").write_text(
            f"Suite: {self.suite}\nCodename: {self.suite}\nComponents: main\n"
            f"Architectures: {self.arch}\nSHA256:\n"
            f" {hashlib.sha256(data).hexdigest()} {len(data)} main/binary-{self.arch}/Packages\n")


def fetch(cache: Path, archive: LocalArchive):
    environment = dict(os.environ, QLS_KERNEL_ARCHIVE=f"file:{archive.root}")
    return subprocess.run([str(FETCH), "--arch", archive.arch, str(cache), archive.suite],
                          capture_output=True, text=True,
                          env=environment)


class FetchingKernels(unittest.TestCase):
    def fresh(self, packages, suite="suite", arch="amd64"):
        """A cache and an archive of `packages` (name, files, depends), in a
        directory of their own."""
        work = Path(tempfile.mkdtemp(prefix="qls-fetch-test-"))
        self.addCleanup(shutil.rmtree, work, True)
        cache = work / "cache"
        cache.mkdir()
        (cache / "busybox").write_text("busybox")  # not what these tests are about
        archive = LocalArchive(work / "archive", suite, arch)
        for name, files, depends in packages:
            archive.add(name, files, depends)
        if packages:
            archive.publish()
        return cache, archive

    def test_the_image_and_modules_in_each_layout_of_the_packages(self):
        loop = module_elf("depends=")
        layouts = [
            ("boot/vmlinuz and lib/modules in the image package", "5.0.0-1-amd64",
             b"old kernel", [
                 ("linux-image-amd64", {}, "linux-image-5.0.0-1-amd64"),
                 ("linux-image-5.0.0-1-amd64",
                  {"boot/vmlinuz-5.0.0-1-amd64": b"old kernel",
                   "boot/config-5.0.0-1-amd64": b'CONFIG_LSM="landlock,yama"\n',
                   "lib/modules/5.0.0-1-amd64/kernel/drivers/block/loop.ko": loop}, ""),
             ]),
            ("the image in a linux-binary package, the modules in a linux-modules one",
             "7.0.0-1-amd64", b"new kernel", [
                 ("linux-image-amd64", {}, "linux-image-7.0.0-1-amd64"),
                 ("linux-image-7.0.0-1-amd64", {"usr/share/doc/x/README": b""},
                  "linux-binary-7.0.0-1-amd64, linux-modules-7.0.0-1-amd64"),
                 ("linux-binary-7.0.0-1-amd64",
                  {"usr/lib/modules/7.0.0-1-amd64/vmlinuz": b"new kernel"}, ""),
                 ("linux-modules-7.0.0-1-amd64",
                  {"usr/lib/modules/7.0.0-1-amd64/kernel/drivers/block/loop.ko.xz":
                   lzma.compress(loop)}, ""),
             ]),
        ]
        for name, release, image, packages in layouts:
            with self.subTest(name):
                cache, archive = self.fresh(packages)
                run = fetch(cache, archive)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, f"suite: {release}\n")
                self.assertEqual((cache / "suite" / "vmlinuz").read_bytes(), image)
                # Only loop is in these trees; the guests' other modules are absent.
                order = (cache / "suite" / "modules" / "order").read_text().splitlines()
                self.assertEqual(order[0], "load loop")
                self.assertTrue(all(line.startswith("absent ") for line in order[1:]), order)
                self.assertEqual((cache / "suite" / "modules" / "loop.ko").read_bytes(), loop)
                # A second run finds everything in the cache: no archive needed.
                shutil.rmtree(archive.root)
                again = fetch(cache, archive)
                self.assertEqual((again.returncode, again.stdout), (0, run.stdout), again.stderr)

    def test_arm64_gets_bookworm_s_mkfs_programs_of_arm64(self):
        mkfs = ["btrfs-progs", "e2fsprogs", "xfsprogs", "libc6", "libuuid1", "libblkid1",
                "libudev1", "libext2fs2", "libcom-err2", "libinih1", "liburcu8"]
        kernel = [("linux-image-arm64", {}, "linux-image-6.1.0-1-arm64"),
                  ("linux-image-6.1.0-1-arm64",
                   {"boot/vmlinuz-6.1.0-1-arm64": b"arm64 kernel",
                    "lib/modules/6.1.0-1-arm64/kernel/drivers/block/loop.ko": module_elf()}, "")]
        packages = kernel + [(name, {f"usr/share/{name}/from": name.encode()}, "")
                             for name in mkfs]
        cache, archive = self.fresh(packages, "bookworm", "arm64")
        run = fetch(cache, archive)
        self.assertEqual((run.returncode, run.stdout), (0, "bookworm: 6.1.0-1-arm64\n"), run.stderr)
        for name in mkfs:
            self.assertEqual((cache / "mkfs-root" / "usr" / "share" / name / "from").read_text(),
                             name)
        shutil.rmtree(archive.root)
        again = fetch(cache, archive)
        self.assertEqual((again.returncode, again.stdout), (0, run.stdout), again.stderr)
        # One of them missing: nothing is left half unpacked.
        cache, archive = self.fresh([p for p in packages if p[0] != "xfsprogs"], "bookworm",
                                    "arm64")
        run = fetch(cache, archive)
        self.assertEqual(run.returncode, 1)
        self.assertIn("fetch_kernels: bookworm: the mkfs packages could not be downloaded",
                      run.stderr)
        self.assertFalse((cache / "mkfs-root").exists())

    def test_each_failure_names_the_suite_and_the_cause(self):
        cases = [
            ("no such suite in the archive", [],
             "suite: the package lists could not be fetched"),
            ("no image package named", [("linux-image-amd64", {}, "")],
             "suite: linux-image-amd64 names no kernel image package"),
            ("an image package without an image", [
                ("linux-image-amd64", {}, "linux-image-7.0.0-1-amd64"),
                ("linux-image-7.0.0-1-amd64", {"usr/share/doc/x/README": b""}, ""),
            ], "suite: linux-image-7.0.0-1-amd64 holds no kernel image and names no"
               " linux-binary package"),
            ("a binary package without an image", [
                ("linux-image-amd64", {}, "linux-image-7.0.0-1-amd64"),
                ("linux-image-7.0.0-1-amd64", {}, "linux-binary-7.0.0-1-amd64"),
                ("linux-binary-7.0.0-1-amd64", {"usr/lib/modules/README": b""}, ""),
            ], "suite: neither linux-image-7.0.0-1-amd64 nor linux-binary-7.0.0-1-amd64 holds"
               " a kernel image"),
            ("an image without modules", [
                ("linux-image-amd64", {}, "linux-image-7.0.0-1-amd64"),
                ("linux-image-7.0.0-1-amd64",
                 {"usr/lib/modules/7.0.0-1-amd64/vmlinuz": b"new kernel"}, ""),
            ], "suite: linux-image-7.0.0-1-amd64 holds no modules and names no linux-modules"
               " package"),
        ]
        for name, packages, message in cases:
            with self.subTest(name):
                cache, archive = self.fresh(packages)
                run = fetch(cache, archive)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("fetch_kernels: " + message, run.stderr)
                self.assertFalse((cache / "suite" / "vmlinuz").exists())


if __name__ == "__main__":
    unittest.main()
