#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The code a launch runs, gathered at the front of the static launcher's text.

    launch_order.py write --launcher BIN --map MAP --tracer TRACER --output LD
    launch_order.py check --launcher BIN --map MAP --tracer TRACER

A launch runs about 80 KB of code, scattered over the whole 530 KB of the
static image's text: its own code, and the C library's start-up, allocator,
string functions and system-call wrappers. The kernel maps an executable
file's pages 64 KB at a time, one fault per window touched, and unmaps them
all at the command's exec; on the machines this is measured on, a window
costs about 7 µs, and a scattered launch touches every window. The linker
script fragment that `write` makes puts every input section a launch runs
into one output section, `.text.launch`, ahead of the rest of the text, so
that a launch touches two or three windows.

`write` runs the launcher under TRACER (trace_launch, one instruction at a
time) for each of LAUNCHES, finds the input section of each address it ran
in the link map, and writes the fragment. `check` runs the same launches and
fails, naming them, if any code outside `.text.launch` ran: the fragment is
out of date (a new function on the launch path, a renamed C library
object), and `write` refreshes it.

The string functions the C library picks by processor (memmove-evex,
strlen-avx2, ...) are listed with every variant linked, after the ones this
machine ran, so that a machine with another processor also finds its own
variant inside the section.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

# What the calling program starts the launcher for, and its answer to the probe.
LAUNCHES = (
    ["--mode", "read-only", "--", "/bin/true"],
    ["--mode", "workspace-write", "--root", "{root}", "--", "/bin/true"],
    ["--probe"],
)
SECTION = ".text.launch"
# The code the fragment could have moved into SECTION. The rest of the
# image's code lies in sections of its own, which a launch may run but the
# default script places: the start-up entry and the IRELATIVE stubs (.init,
# .plt), tiny and in the first window anyway, and the exit's (.fini), after
# the text; only the probe exits, a launch replaces itself with the command.
MOVABLE = (".text", "__libc_freeres_fn")
# The suffixes the compiler gives a specialised or split copy of a function.
CLONE_SUFFIX = re.compile(r"(\.(constprop|isra|part|lto_priv|cold)(\.\d+)?)+$")


def link_map_sections(path):
    """[(address, size, section, object)] of every input section of the text."""
    text = open(path, encoding="utf-8").read()
    layout = text.split("Linker script and memory map", 1)[1].splitlines()
    sections = []
    pending = None
    for line in layout:
        if pending is not None:
            found = re.match(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)", line)
            if found:
                sections.append((int(found[1], 16), int(found[2], 16), pending, found[3]))
            pending = None
            continue
        found = re.match(r"^ (\.text\S*)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+))?\s*$", line)
        if not found:
            continue
        if found[2] is None:
            pending = found[1]  # a long name: the rest is on the next line
        else:
            sections.append((int(found[2], 16), int(found[3], 16), found[1], found[4]))
    return sorted(s for s in sections if s[1] > 0)


def elf_sections(path):
    """{name: (address, size)} from a 64-bit little-endian ELF file's section headers."""
    with open(path, "rb") as image:
        data = image.read()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]
    sections = {}
    for name_offset, _, _, address, _, size, *_ in headers:
        start = names_at + name_offset
        name = data[start:data.index(b"\0", start)].decode()
        sections[name] = (address, size)
    return sections


def traced_addresses(tracer, launcher):
    """Every image offset the launcher ran in any of LAUNCHES."""
    addresses = set()
    with tempfile.TemporaryDirectory(prefix="launch-order-") as root:
        for launch in LAUNCHES:
            arguments = [argument.replace("{root}", root) for argument in launch]
            run = subprocess.run([tracer, launcher, *arguments], capture_output=True, text=True,
                                 check=False, stdin=subprocess.DEVNULL)
            if run.returncode != 0:
                sys.exit(f"launch_order: tracing {' '.join(arguments)} failed: {run.stderr.strip()}")
            addresses.update(int(line, 16) for line in run.stdout.split())
    return addresses


def sections_run(addresses, sections):
    """The input sections holding any of the addresses, in address order."""
    run = []
    index = 0
    for address in sorted(addresses):
        while index < len(sections) and sections[index][0] + sections[index][1] <= address:
            index += 1
        if index < len(sections) and sections[index][0] <= address:
            if not run or run[-1] is not sections[index]:
                run.append(sections[index])
    return run


def archive_member(obj):
    """("libc.a", "malloc.o") for ".../libc.a(malloc.o)", else None."""
    found = re.search(r"([^/]+\.a)\(([^)]+)\)$", obj)
    return (found[1], found[2]) if found else None


def pattern(section, obj):
    """The linker-script input-section pattern that names this section."""
    member = archive_member(obj)
    if member:
        return f"*{member[0]}:{member[1]}({section})"
    if section == ".text":
        name = os.path.basename(obj)
        # Link-time optimisation writes its partitions under a temporary name.
        return f"*{'.ltrans.o' if name.endswith('.ltrans.o') else name}({section})"
    # A function of its own section: named without the compiler's clone
    # suffixes, so that a differently numbered clone still matches.
    base = CLONE_SUFFIX.sub("", section)
    return f"*({base} {base}.*)"


def variant_families(run, sections):
    """Patterns for the other variants of each processor-selected function run."""
    members = {archive_member(obj) for _, _, _, obj in sections} - {None}
    families = []
    for _, _, _, obj in run:
        member = archive_member(obj)
        if not member or "-" not in member[1]:
            continue
        family = member[1].split("-", 1)[0]
        # Its selector, family.o, is what makes it a processor-selected variant.
        if (member[0], family + ".o") in members:
            line = f"*{member[0]}:{family}-*.o(.text .text.*)"
            if line not in families:
                families.append(line)
    return families


def fragment(run, families):
    lines = [
        "/* SPDX-License-Identifier: Apache-2.0 */",
        "/* Written by tools/launch_order/launch_order.py (cmake --build --preset release",
        "   --target launch_order): every input section a launch runs, gathered in one",
        "   output section ahead of the rest of the text, so that a launch faults in a",
        "   few 64 KB windows of it instead of all of them. The same build's check",
        "   (launch_order.check) fails when a launch runs code outside it. */",
        "SECTIONS",
        "{",
        f"  {SECTION} :",
        "  {",
    ]
    seen = set()
    for _, _, section, obj in run:
        line = pattern(section, obj)
        if line not in seen:
            seen.add(line)
            lines.append(f"    {line}")
    lines.append("    /* The variants other processors pick. */")
    lines += [f"    {line}" for line in families]
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    return "\n".join(lines)


def outside(addresses, launcher):
    """The addresses run in the code the launch section could have held."""
    sections = elf_sections(launcher)
    if SECTION not in sections:
        sys.exit(f"launch_order: {launcher} has no {SECTION} section")
    movable = [sections[name] for name in MOVABLE if name in sections]
    return sorted(a for a in addresses
                  if any(start <= a < start + size for start, size in movable))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("action", choices=("write", "check"))
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--map", required=True, help="the launcher's link map (-Wl,-Map)")
    parser.add_argument("--tracer", required=True, help="the trace_launch program")
    parser.add_argument("--output", help="where write puts the linker script fragment")
    return parser.parse_args(argv)


def main(argv):
    arguments = parse_arguments(argv)
    sections = link_map_sections(arguments.map)
    addresses = traced_addresses(arguments.tracer, arguments.launcher)
    if arguments.action == "write":
        if not arguments.output:
            sys.exit("launch_order: write needs --output")
        run = sections_run(addresses, sections)
        with open(arguments.output, "w", encoding="utf-8") as out:
            out.write(fragment(run, variant_families(run, sections)))
        size = sum(s[1] for s in run)
        print(f"launch_order: {len(run)} input sections, {size} bytes, in {arguments.output}")
        return 0
    stray = outside(addresses, arguments.launcher)
    if not stray:
        print(f"launch_order: all {len(addresses)} addresses a launch ran are in {SECTION}")
        return 0
    print(f"launch_order: a launch ran code outside {SECTION}; refresh the list with "
          "`cmake --build --preset release --target launch_order` and relink:")
    for _, _, section, obj in sections_run(stray, sections):
        print(f"  {section} of {obj}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
