#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""keep_modules.py MODULES_DIR OUT NAME...

Keeps, from a kernel package's unpacked module tree (lib/modules/RELEASE),
the modules NAME... and every module they need, in an order they can be
loaded in, for a guest that has no modprobe and no modules.dep (Debian's
packages leave it to depmod on the machine they are installed on). What a
module needs is read from its own .modinfo section: `depends=` and the
`pre:` half of `softdep=` (btrfs, ext4 and xfs name the checksum modules
they look up by name at mount time there).

Writes OUT/NAME.ko for each, decompressed (the guest's insmod is busybox's),
and OUT/order, one line per module: "load NAME", "builtin NAME" (in the
kernel itself) or "absent NAME" (neither: this kernel has no such module).
"""

import lzma
import shutil
import struct
import subprocess
import sys
from pathlib import Path

SUFFIXES = (".ko", ".ko.xz", ".ko.zst")


def module_name(path: Path) -> str:
    name = path.name
    for suffix in SUFFIXES:
        if name.endswith(suffix):
            name = name[: -len(suffix)]
            break
    return name.replace("-", "_")


def contents(path: Path) -> bytes:
    if path.name.endswith(".xz"):
        return lzma.decompress(path.read_bytes())
    if path.name.endswith(".zst"):
        return subprocess.run(["zstd", "-dcq", str(path)], check=True,
                              capture_output=True).stdout
    return path.read_bytes()


def modinfo_of(path: Path, data: bytes = None) -> dict:
    try:
        return modinfo(contents(path) if data is None else data)
    except (ValueError, struct.error) as error:
        raise ValueError(f"{path}: {error or 'a truncated ELF file'}") from None


def modinfo(elf: bytes) -> dict:
    """The key=value pairs of a module's .modinfo section (a 64-bit
    little-endian ELF file: amd64's and arm64's modules both are)."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)

    def section(index):
        name, _type, _flags, _addr, offset, size = struct.unpack_from(
            "<IIQQQQ", elf, shoff + index * shentsize)
        return name, offset, size

    _, names_at, _ = section(shstrndx)
    info = {}
    for index in range(shnum):
        name, offset, size = section(index)
        if elf[names_at + name:].split(b"\0", 1)[0] != b".modinfo":
            continue
        for entry in elf[offset:offset + size].split(b"\0"):
            key, _, value = entry.decode(errors="replace").partition("=")
            if key:
                info.setdefault(key, []).append(value)
    return info


def needs(info: dict) -> list:
    wanted = []
    for depends in info.get("depends", []):
        wanted += [d for d in depends.split(",") if d]
    for softdep in info.get("softdep", []):
        # "pre: a b post: c": only what must be there before.
        words = softdep.split()
        if "pre:" in words:
            for word in words[words.index("pre:") + 1:]:
                if word.endswith(":"):
                    break
                wanted.append(word)
    return wanted


def aliases(modules_dir: Path, files: dict) -> tuple:
    """What the aliases that modules ask for by name (the checksums, as
    "crc32c") stand for: the modules of the crypto folders that declare
    them, and the modules built into the kernel that do."""
    declared = {}
    for name, path in sorted(files.items()):
        if "crypto" in path.parts:
            for alias in modinfo_of(path).get("alias", []):
                declared.setdefault(alias, []).append(name)
    built_in = set()
    builtin_info = modules_dir / "modules.builtin.modinfo"
    if builtin_info.exists():
        for entry in builtin_info.read_bytes().split(b"\0"):
            key, _, value = entry.decode(errors="replace").partition("=")
            if key.endswith(".alias"):
                built_in.add(value)
    return declared, built_in


def keep(modules_dir: Path, out: Path, names: list) -> list:
    files = {module_name(p): p for p in (modules_dir / "kernel").rglob("*.ko*")
             if p.name.endswith(SUFFIXES)}
    builtin_list = modules_dir / "modules.builtin"
    builtin = {module_name(Path(line.strip())) for line in
               (builtin_list.read_text().splitlines() if builtin_list.exists() else [])}
    declared, built_in_aliases = aliases(modules_dir, files)
    order, seen = [], set()

    def visit(name: str, chain: tuple):
        module = name.replace("-", "_")
        if name in seen or module in seen:
            return
        seen.update({name, module})
        if module in files:
            data = contents(files[module])
            for needed in needs(modinfo_of(files[module], data)):
                if needed.replace("-", "_") not in chain:
                    visit(needed, chain + (module,))
            (out / f"{module}.ko").write_bytes(data)
            order.append(("load", module))
        elif module in builtin or name in built_in_aliases:
            order.append(("builtin", name))
        elif name in declared:
            for provider in declared[name]:
                visit(provider, chain)
        else:
            order.append(("absent", name))

    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    for name in names:
        visit(name, ())
    (out / "order").write_text("".join(f"{what} {name}\n" for what, name in order))
    return order


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    try:
        keep(Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3:])
    except (OSError, ValueError, struct.error, lzma.LZMAError,
            subprocess.CalledProcessError) as error:
        print(f"keep_modules: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
