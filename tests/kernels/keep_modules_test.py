#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""keep_modules.py on a module tree made here: the load order from each
module's depends= and softdep=, the checksum aliases, the modules built in
or absent, compressed modules, and a file that is no module."""

import lzma
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

KEEP = Path(__file__).resolve().parent / "keep_modules.py"


def module_elf(*info: str) -> bytes:
    """A relocatable 64-bit ELF file whose only section is .modinfo."""
    modinfo = b"".join(entry.encode() + b"\0" for entry in info)
    names = b"\0.modinfo\0.shstrtab\0"
    shoff = 64 + len(modinfo) + len(names)
    shoff += -shoff % 8
    header = struct.pack("<16sHHIQQQIHHHHHH", b"\x7fELF\x02\x01\x01" + b"\0" * 9, 1, 62, 1,
                         0, 0, shoff, 0, 64, 0, 0, 64, 3, 2)
    section = lambda name, kind, offset, size: struct.pack(
        "<IIQQQQIIQQ", name, kind, 0, 0, offset, size, 0, 0, 1, 0)
    body = header + modinfo + names
    body += b"\0" * (shoff - len(body))
    return (body + b"\0" * 64 + section(1, 1, 64, len(modinfo))
            + section(10, 3, 64 + len(modinfo), len(names)))


def keep(tree: Path, out: Path, *names: str):
    return subprocess.run([sys.executable, str(KEEP), str(tree), str(out), *names],
                          capture_output=True, text=True)


class KeepingModules(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="qls-modules-test-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.tree = self.work / "lib" / "modules" / "7.0.0-1-amd64"

    def add(self, path: str, data: bytes):
        (self.tree / path).parent.mkdir(parents=True, exist_ok=True)
        (self.tree / path).write_bytes(data)

    def test_each_module_comes_after_what_it_needs(self):
        modules = {
            "kernel/fs/ext4/ext4.ko": module_elf("depends=jbd2,mbcache", "softdep=pre: crc32c",
                                                 "license=GPL"),
            # Compressed, as newer packages ship them.
            "kernel/fs/jbd2/jbd2.ko.xz": module_elf("depends=", "softdep=pre: crypto-crc32c"),
            "kernel/fs/mbcache.ko": module_elf("depends="),
            "kernel/crypto/crc32c_generic.ko": module_elf("alias=crc32c", "alias=crypto-crc32c"),
            "kernel/arch/x86/crypto/crc32c-intel.ko": module_elf("alias=crypto-crc32c",
                                                                 "alias=crc32c"),
            # Post-dependencies need not be there first.
            "kernel/fs/btrfs/btrfs.ko": module_elf("depends=", "softdep=pre: sha256 post: xor"),
            "kernel/crypto/xor.ko": module_elf(),
        }
        for path, data in modules.items():
            self.add(path, lzma.compress(data) if path.endswith(".xz") else data)
        self.add("modules.builtin", b"kernel/drivers/block/loop.ko\n")
        self.add("modules.builtin.modinfo", b"sha256_generic.alias=sha256\0sha256_generic.license=GPL\0")
        out = self.work / "out"
        run = keep(self.tree, out, "loop", "ext4", "xfs", "btrfs")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual((out / "order").read_text().splitlines(), [
            "builtin loop", "load crc32c_generic", "load crc32c_intel", "load jbd2", "load mbcache",
            "load ext4", "absent xfs", "builtin sha256", "load btrfs"])
        self.assertEqual((out / "jbd2.ko").read_bytes(), modules["kernel/fs/jbd2/jbd2.ko.xz"])
        self.assertEqual((out / "crc32c_intel.ko").read_bytes(),
                         modules["kernel/arch/x86/crypto/crc32c-intel.ko"])
        self.assertEqual(sorted(p.name for p in out.iterdir()), [
            "btrfs.ko", "crc32c_generic.ko", "crc32c_intel.ko", "ext4.ko", "jbd2.ko",
            "mbcache.ko", "order"])

    def test_a_file_that_is_no_module_is_named(self):
        self.add("kernel/drivers/block/loop.ko", b"not an ELF file")
        run = keep(self.tree, self.work / "out", "loop")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, f"keep_modules: {self.tree}/kernel/drivers/block/loop.ko:"
                                     " not a 64-bit little-endian ELF file\n")


if __name__ == "__main__":
    unittest.main()
