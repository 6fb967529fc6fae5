#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Paired, interleaved launch times: what a launcher costs on a busy machine.

    paired.py --floor PATH --launcher PATH [--seed-floor PATH] [--compare LABEL=PATH]...
              [--with-options LABEL=OPTIONS]... [--iterations N] [--warmup N] [--cpu N] [--command PATH]
              [--no-resident-filter] [--in-place] [--copies N] [--raw FILE]
              [--seed N]

Each iteration runs the command directly, then each program in turn (the
floor, the launcher, every --compare), all with the same arguments
(`--mode read-only -- COMMAND`), in an order rotated from one iteration to the
next; each --with-options runs the launcher once more with OPTIONS (split as
a shell would) before those arguments, such as --hide or --read, whose cost
is then its time minus the launcher's in the same iteration. The driver and
everything it starts are pinned to one CPU. A program's
overhead is the median over the iterations of its time minus the direct run's
time in the same iteration; the launcher's own cost is the median of its time
minus the floor's in the same iteration. Pairing within an iteration keeps a
machine that drifts between fast and slow states, or that other work loads,
out of the differences: both sides of a pair ran within a millisecond or two
of each other, on the same CPU.

The programs run from copies in a private folder on /dev/shm, several of
each taken in turn (--copies, --in-place runs them where they are): how a
binary's file came into the page cache (written by the linker, copied, read
back from the disk), and which copy of it runs, moves its start by more
than the differences measured here.

With --seed-floor (the floor built with the seed's rule set, target
floor_seed) the floor's overhead is also given over the seed floor's: the
refusal table's own cost to a launch, as one number; and the launcher's and
every other program's over the seed floor's too.

The ratio of two overheads comes with a 95% interval from a paired bootstrap:
whole iterations are resampled, so each resample keeps the pairing.

Times are wall clock from just before the spawn to the reap (os.posix_spawn,
which glibc makes with a vfork-like clone, then os.wait4); the driver's own
share is the same for every program and falls out of each difference. Minor
faults and CPU times come from wait4, for the whole process tree of each
launch.
"""
import argparse
import gc
import os
import random
import shlex
import shutil
import statistics
import sys
import tempfile
import time

CONFIDENCE = 0.95
# The label of the floor built with the seed's rule set.
SEED_FLOOR = "seed floor"


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--floor", required=True, help="the floor program")
    parser.add_argument("--launcher", required=True, help="the launcher measured")
    parser.add_argument("--seed-floor", help="the floor built with the seed's rule set")
    parser.add_argument("--compare", action="append", default=[], metavar="LABEL=PATH",
                        help="another launcher build, measured in the same iterations")
    parser.add_argument("--with-options", action="append", default=[], metavar="LABEL=OPTIONS",
                        help="the launcher with OPTIONS before its arguments, in the same iterations")
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--warmup", type=int, default=50)
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU to pin to (default: the last one this process may use)")
    parser.add_argument("--command", default="/bin/true", help="the command each one starts")
    parser.add_argument("--in-place", action="store_true",
                        help="run the programs where they are, not from copies on /dev/shm")
    parser.add_argument("--copies", type=int, default=4,
                        help="copies of each program on /dev/shm, taken in turn")
    parser.add_argument("--no-resident-filter", action="store_true",
                        help="keep no filtered process alive while measuring")
    parser.add_argument("--raw", help="write every measurement to this file (tab-separated)")
    parser.add_argument("--bootstrap", type=int, default=2000, help="bootstrap resamples")
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args(argv)
    if arguments.copies < 1:
        parser.error("--copies wants at least 1")
    compared = []
    for entry in arguments.compare:
        label, sep, path = entry.partition("=")
        if not sep or not label or not path:
            parser.error(f"--compare wants LABEL=PATH: {entry}")
        compared.append((label, path))
    arguments.compare = compared
    optioned = []
    for entry in arguments.with_options:
        label, sep, options = entry.partition("=")
        if not sep or not label or not options:
            parser.error(f"--with-options wants LABEL=OPTIONS: {entry}")
        optioned.append((label, shlex.split(options)))
    arguments.with_options = optioned
    return arguments


def stage(paths, folder, copies):
    """Copies each program `copies` times into `folder` on a memory file
    system and returns, for each, its copies' paths. How a file came into
    the page cache decides how many faults mapping it costs and how long
    they take: the same binary, written by the linker, copied with cp, or
    read back from the disk after its pages were dropped, starts up to 90 µs
    faster or slower from one of these to the next, and two copies of one
    file differ by tens of µs again, wherever they are held. On tmpfs every
    copy is held in the same kind of pages, and the iterations go round
    several copies of each program, so that no one copy's luck decides the
    comparison."""
    staged = []
    for index, path in enumerate(paths):
        staged.append([])
        for copy_index in range(copies):
            copy = os.path.join(folder, f"{index}-{copy_index}-{os.path.basename(path)}")
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o700)
            staged[-1].append(copy)
    return staged


def spawn_and_time(argv):
    """Wall time in microseconds, minor faults and user+system CPU time in
    microseconds of one launch, which must exit with status 0."""
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    end = time.perf_counter_ns()
    if status != 0:
        sys.exit(f"paired.py: {' '.join(argv)} ended with wait status {status:#x}")
    cpu = (usage.ru_utime + usage.ru_stime) * 1e6
    return (end - start) / 1e3, usage.ru_minflt, cpu


def measure(programs, iterations, warmup):
    """programs: (label, [argv, ...]) with "direct" first; iteration i runs
    each program's argv i modulo their number. Returns label -> list of
    (wall, faults, cpu), index i of each list from iteration i."""
    samples = {label: [] for label, _ in programs}
    count = len(programs)
    for i in range(-warmup, iterations):
        turn = i % count
        for k in range(count):
            label, variants = programs[(k + turn) % count]
            sample = spawn_and_time(variants[i % len(variants)])
            if i >= 0:
                samples[label].append(sample)
    return samples


def quantile(sorted_values, q):
    return sorted_values[min(len(sorted_values) - 1, max(0, int(q * len(sorted_values))))]


def paired_differences(samples, top, bottom, field=0):
    return [a[field] - b[field] for a, b in zip(samples[top], samples[bottom])]


def overhead_ratio(samples, top, bottom, indices):
    over_top = statistics.median(samples[top][i][0] - samples["direct"][i][0] for i in indices)
    over_bottom = statistics.median(
        samples[bottom][i][0] - samples["direct"][i][0] for i in indices)
    return over_top / over_bottom


def bootstrap(samples, statistic, resamples, seed):
    """The statistic on all iterations and its interval over resampled
    iterations."""
    n = len(samples["direct"])
    rng = random.Random(seed)
    values = sorted(statistic(rng.choices(range(n), k=n)) for _ in range(resamples))
    tail = (1 - CONFIDENCE) / 2
    return statistic(range(n)), quantile(values, tail), quantile(values, 1 - tail)


def median_difference(samples, top, bottom):
    return lambda indices: statistics.median(
        samples[top][i][0] - samples[bottom][i][0] for i in indices)


def report(arguments, samples, labels, load_before, load_after):
    n = len(samples["direct"])
    print(f"paired.py: {n} iterations (after {arguments.warmup} of warm-up) on CPU "
          f"{arguments.cpu}, command {arguments.command}, resident filter "
          f"{'no' if arguments.no_resident_filter else 'yes'}, programs "
          f"{'where they are' if arguments.in_place else f'{arguments.copies} copies each on /dev/shm'}")
    print(f"load average before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
          f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} "
          f"on {os.cpu_count()} CPUs")
    print()
    print("| program | median wall µs | overhead µs (median of paired differences) | "
          "95% interval | minor faults | CPU µs |")
    print("|---|---:|---:|---|---:|---:|")
    for label in labels:
        wall = statistics.median(s[0] for s in samples[label])
        faults = statistics.mean(s[1] for s in samples[label])
        cpu = statistics.median(s[2] for s in samples[label])
        if label == "direct":
            print(f"| {label} | {wall:.1f} | | | {faults:.2f} | {cpu:.0f} |")
            continue
        over, low, high = bootstrap(samples, median_difference(samples, label, "direct"),
                                    arguments.bootstrap, arguments.seed)
        print(f"| {label} | {wall:.1f} | {over:.1f} | {low:.1f} to {high:.1f} | "
              f"{faults:.2f} | {cpu:.0f} |")
    for reference in ("floor", SEED_FLOOR):
        if reference not in labels:
            continue
        print()
        for label in labels:
            if label in ("direct", reference) or (reference == "floor" and label == SEED_FLOOR):
                continue
            report_against(arguments, samples, label, reference)
    for label, _ in arguments.with_options:
        cost, low, high = bootstrap(samples, median_difference(samples, label, "launcher"),
                                    arguments.bootstrap, arguments.seed)
        faults = statistics.mean(paired_differences(samples, label, "launcher", 1))
        print(f"{label}: {cost:.1f} µs over the launcher without the options (95% interval "
              f"{low:.1f} to {high:.1f}); {faults:+.2f} minor faults")


def report_against(arguments, samples, label, reference):
    ratio, low, high = bootstrap(
        samples, lambda indices: overhead_ratio(samples, label, reference, indices),
        arguments.bootstrap, arguments.seed)
    own, own_low, own_high = bootstrap(samples, median_difference(samples, label, reference),
                                       arguments.bootstrap, arguments.seed)
    faults = statistics.mean(paired_differences(samples, label, reference, 1))
    print(f"{label}: overhead {ratio:.3f}x the {reference}'s (95% interval {low:.3f} to "
          f"{high:.3f}); own cost {own:.1f} µs over the {reference} (95% interval {own_low:.1f} "
          f"to {own_high:.1f}); {faults:+.2f} minor faults")


def main(argv):
    arguments = parse_arguments(argv)
    if arguments.cpu is None:
        arguments.cpu = max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {arguments.cpu})

    tail = ["--mode", "read-only", "--", arguments.command]
    programs = [("direct", [arguments.command]),
                ("floor", [arguments.floor] + tail),
                ("launcher", [arguments.launcher] + tail)]
    if arguments.seed_floor:
        programs.append((SEED_FLOOR, [arguments.seed_floor] + tail))
    programs += [(label, [path] + tail) for label, path in arguments.compare]
    programs += [(label, [arguments.launcher] + options + tail)
                 for label, options in arguments.with_options]
    labels = [label for label, _ in programs]
    if len(set(labels)) != len(labels):
        sys.exit("paired.py: the labels must differ")

    with tempfile.TemporaryDirectory(prefix="qls-paired-", dir="/dev/shm") as folder:
        variants = [(label, [argv]) for label, argv in programs]
        if not arguments.in_place:
            staged = stage([argv[0] for _, argv in programs[1:]], folder, arguments.copies)
            variants = variants[:1] + [(label, [[copy] + argv[1:] for copy in copies])
                                       for (label, argv), copies in zip(programs[1:], staged)]
        return run(arguments, variants, labels)


def run(arguments, programs, labels):
    floor = programs[1][1][0][0]
    resident = None
    if not arguments.no_resident_filter:
        # As on a system whose services run under filters: with no filtered
        # process alive, the executable memory each launch's filter is
        # compiled into is allocated and freed with every launch.
        resident = os.posix_spawn(floor, [floor, "--mode", "read-only", "--", "/bin/sleep",
                                          "1000000"], os.environ)
    try:
        gc.disable()
        load_before = os.getloadavg()
        samples = measure(programs, arguments.iterations, arguments.warmup)
        load_after = os.getloadavg()
        gc.enable()
    finally:
        if resident is not None:
            os.kill(resident, 9)
            os.waitpid(resident, 0)

    if arguments.raw:
        with open(arguments.raw, "w", encoding="utf-8") as raw:
            raw.write("iteration\tprogram\twall_us\tminor_faults\tcpu_us\n")
            for label in labels:
                for i, (wall, faults, cpu) in enumerate(samples[label]):
                    raw.write(f"{i}\t{label}\t{wall:.2f}\t{faults}\t{cpu:.0f}\n")
    report(arguments, samples, labels, load_before, load_after)


if __name__ == "__main__":
    main(sys.argv[1:])
