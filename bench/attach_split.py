#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Where the kernel spends an attach: perf's samples of attach_cost, split.

    attach_split.py [--attach-cost PATH] [--rounds N] [--cpu N] [--period-us N]

For each of attach_cost's programs in turn, runs `attach_cost --only K`
under `perf record -e cpu-clock -g` (root, and perf: Debian's linux-perf)
and sorts the samples taken inside the seccomp call by the first kernel
function of the split below found on their stack, innermost first. Prints
a table of microseconds per attach. Sampling slows the kernel down (about
twice, in a KVM guest), so the shares are the figure; the attach's own time
is attach_cost's.

The split follows the kernel's attach path: the classic program is checked,
converted to eBPF, compiled by the JIT (its passes over the program, then
the copy into executable memory), and, under the task's signal lock, walked
for every call number to cache the constant answers. A sample that lands
where the lock is let go (`_raw_spin_unlock_irq`) is time spent with
interrupts off under that lock: the walk.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

# (a part of a kernel function's name, or "=" and the whole name; the share
# it counts to). The first frame found, from the innermost out, decides.
PARTS = (
    ("text_poke", "copy into executable memory"),
    ("bpf_arch_text_copy", "copy into executable memory"),
    ("bpf_jit_binary_pack", "executable memory"),
    ("bpf_prog_pack", "executable memory"),
    ("do_jit", "the JIT's passes"),
    ("bpf_int_jit_compile", "the JIT, the rest"),
    ("bpf_convert_filter", "conversion to eBPF"),
    ("bpf_check_classic", "the classic program's check"),
    ("seccomp_check_filter", "the classic program's check"),
    ("seccomp_cache_prepare", "the walk, under the signal lock"),
    ("=_raw_spin_unlock_irq", "the walk, under the signal lock"),
    ("vmalloc", "allocation and freeing"),
    ("vfree", "allocation and freeing"),
    ("alloc", "allocation and freeing"),
    ("free", "allocation and freeing"),
)
ORDER = ("the classic program's check", "conversion to eBPF", "the JIT's passes",
         "the JIT, the rest", "executable memory", "copy into executable memory",
         "the walk, under the signal lock", "allocation and freeing", "other")


def split(script_text):
    """{share: samples} of the samples inside do_seccomp (pure)."""
    shares = collections.Counter()
    for sample in script_text.split("\n\n"):
        frames = [line.split()[-1] for line in sample.strip().splitlines() if line.split()]
        if "do_seccomp" not in frames:
            continue
        share = "other"
        for frame in frames[:frames.index("do_seccomp")]:
            found = [name for part, name in PARTS
                     if (frame == part[1:] if part.startswith("=") else part in frame)]
            if found:
                share = found[0]
                break
        shares[share] += 1
    return shares


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--attach-cost", default="build/release/bench/attach_cost")
    parser.add_argument("--rounds", type=int, default=3000)
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1)
    parser.add_argument("--period-us", type=int, default=20)
    args = parser.parse_args()
    listing = subprocess.run([args.attach_cost, "--rounds", "1"], capture_output=True,
                             text=True, check=True).stdout.splitlines()[2:]
    names = [row.split(" | ")[0].lstrip("| ") for row in listing]
    columns = {}
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "perf.data")
        for k, name in enumerate(names, 1):
            subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-c",
                            str(args.period_us * 1000), "-g", "-o", data, "--",
                            args.attach_cost, "--only", str(k), "--rounds", str(args.rounds),
                            "--cpu", str(args.cpu)], check=True, stdout=subprocess.DEVNULL)
            text = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym"],
                                  capture_output=True, text=True, check=True).stdout
            # attach_cost's warm-up rounds and its resident process attach too.
            attaches = args.rounds + 20 + 1
            columns[name] = {share: count * args.period_us / attaches
                             for share, count in split(text).items()}
    print("| part (µs per attach, sampled) | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    for share in ORDER:
        print(f"| {share} | " + " | ".join(f"{columns[n].get(share, 0):.1f}" for n in names) + " |")
    print("| the whole call | " + " | ".join(f"{sum(columns[n].values()):.1f}" for n in names) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
