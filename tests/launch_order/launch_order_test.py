#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""launch_order.py's reading of a link map and an ELF file made here, the
patterns it writes for each kind of input section, and which code it counts
as outside the launch section."""

import struct
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "launch_order"))
import launch_order  # noqa: E402  (found through the path above)

LIBC = "/usr/lib/gcc/x86_64-linux-gnu/12/../../../x86_64-linux-gnu/libc.a"

# The shape of GNU ld's -Map output: a name too long for its column puts
# the address, size and object on the next line.
LINK_MAP = f"""Archive member included to satisfy reference by file (symbol)

Linker script and memory map

 .text.launch   0x0000000000001200    0x30000
 *(.text.startup.main .text.startup.main.*)
 .text.startup.main
                0x0000000000001200      0x100 /tmp/cc1.ltrans0.ltrans.o
 .text          0x0000000000001300      0x200 {LIBC}(malloc.o)
 .text.evex     0x0000000000001500       0x80 {LIBC}(strlen-evex.o)
 .text          0x0000000000001580        0x0 {LIBC}(empty.o)
 .text.avx2     0x0000000000001580       0x90 {LIBC}(strlen-avx2.o)
 .text          0x0000000000001610       0x20 {LIBC}(strlen.o)
 .text._ZN3qls12run_confinedERKNS_10RunRequestE
                0x0000000000001640      0x400 /tmp/cc1.ltrans0.ltrans.o
 .text          0x0000000000031200       0x40 {LIBC}(dl-tls.o)
 .data          0x0000000000040000       0x10 {LIBC}(malloc.o)
"""


def elf_with_sections(path, sections):
    """A 64-bit ELF file with nothing but these (name, address, size) section headers."""
    names = b"\0" + b"".join(name.encode() + b"\0" for name, _, _ in sections) + b".shstrtab\0"
    shoff = 64 + len(names)
    shoff += -shoff % 8
    count = len(sections) + 2
    header = struct.pack("<16sHHIQQQIHHHHHH", b"\x7fELF\x02\x01\x01" + b"\0" * 9, 3, 62, 1,
                         0, 0, shoff, 0, 64, 0, 0, 64, count, count - 1)
    section = lambda name, address, offset, size: struct.pack(
        "<IIQQQQIIQQ", name, 1, 6, address, offset, size, 0, 0, 16, 0)
    body = header + names + b"\0" * (shoff - 64 - len(names)) + b"\0" * 64
    at = 1
    for name, address, size in sections:
        body += section(at, address, 0, size)
        at += len(name) + 1
    body += section(at, 0, 64, len(names))
    Path(path).write_bytes(body)


class ReadingTheLinkMap(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.path = Path(directory.name) / "launcher.map"
        self.path.write_text(LINK_MAP)

    def test_every_text_input_section_with_a_size_in_address_order(self):
        sections = launch_order.link_map_sections(self.path)
        self.assertEqual([(hex(a), s, o.rsplit("/", 1)[-1]) for a, _, s, o in sections], [
            ("0x1200", ".text.startup.main", "cc1.ltrans0.ltrans.o"),
            ("0x1300", ".text", "libc.a(malloc.o)"),
            ("0x1500", ".text.evex", "libc.a(strlen-evex.o)"),
            ("0x1580", ".text.avx2", "libc.a(strlen-avx2.o)"),
            ("0x1610", ".text", "libc.a(strlen.o)"),
            ("0x1640", ".text._ZN3qls12run_confinedERKNS_10RunRequestE", "cc1.ltrans0.ltrans.o"),
            ("0x31200", ".text", "libc.a(dl-tls.o)"),
        ])

    def test_the_sections_run_once_each_and_the_gaps_hold_none(self):
        sections = launch_order.link_map_sections(self.path)
        run = launch_order.sections_run({0x1300, 0x1310, 0x1650, 0x1635, 0x1000, 0x99999}, sections)
        self.assertEqual([s[0] for s in run], [0x1300, 0x1640])

    def test_other_variants_are_added_only_for_a_selected_family(self):
        sections = launch_order.link_map_sections(self.path)
        by_address = {s[0]: s for s in sections}
        # strlen.o, the selector, is linked; dl-tls.o has a dash but no dl.o.
        run = [by_address[0x1500], by_address[0x31200]]
        self.assertEqual(launch_order.variant_families(run, sections),
                         ["*libc.a:strlen-*.o(.text .text.*)"])


class Patterns(unittest.TestCase):
    def test_each_kind_of_input_section(self):
        cases = [
            (".text", f"{LIBC}(malloc.o)", "*libc.a:malloc.o(.text)"),
            (".text.evex", f"{LIBC}(strlen-evex.o)", "*libc.a:strlen-evex.o(.text.evex)"),
            (".text", "/usr/lib/x86_64-linux-gnu/rcrt1.o", "*rcrt1.o(.text)"),
            (".text", "/tmp/ccAbC123.ltrans4.ltrans.o", "*.ltrans.o(.text)"),
            (".text._ZN3qls4mainEv", "/tmp/cc1.ltrans0.ltrans.o",
             "*(.text._ZN3qls4mainEv .text._ZN3qls4mainEv.*)"),
            # A clone's number changes with the code around it: matched without it.
            (".text._ZN12_GLOBAL__N_18allocateEm.lto_priv.0", "/tmp/a.o",
             "*(.text._ZN12_GLOBAL__N_18allocateEm .text._ZN12_GLOBAL__N_18allocateEm.*)"),
            (".text._ZN3qls1fEv.constprop.0.isra.0", "/tmp/a.o",
             "*(.text._ZN3qls1fEv .text._ZN3qls1fEv.*)"),
            (".text._ZN3qls1fEv.part.3.cold", "/tmp/a.o", "*(.text._ZN3qls1fEv .text._ZN3qls1fEv.*)"),
        ]
        for section, obj, expected in cases:
            with self.subTest(section=section, obj=obj):
                self.assertEqual(launch_order.pattern(section, obj), expected)


class OutsideTheLaunchSection(unittest.TestCase):
    def test_only_text_outside_the_launch_section_counts(self):
        with tempfile.TemporaryDirectory() as directory:
            image = Path(directory) / "launcher"
            elf_with_sections(image, [(".init", 0x1000, 0x17), (".plt", 0x1020, 0x1a0),
                                      (".text.launch", 0x1200, 0x1000), (".text", 0x2200, 0x1000),
                                      (".fini", 0x3200, 0x9)])
            addresses = {0x1004, 0x1030, 0x1200, 0x21ff, 0x2200, 0x31ff, 0x3204, 0x9000}
            self.assertEqual(launch_order.outside(addresses, image), [0x2200, 0x31ff])


if __name__ == "__main__":
    unittest.main()
