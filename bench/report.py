# SPDX-License-Identifier: Apache-2.0
"""The report of bench.sh: reads the hyperfine rounds, the peak-memory runs
and the two system-call traces from the work directory, prints the tables as
Markdown and ends with one line giving the launcher's overhead ratio to the
floor program's.

    python3 report.py WORK ROUNDS RUNS CPU RESIDENT
"""
import json
import random
import re
import statistics
import sys
from collections import Counter, defaultdict

ORDER = ["direct", "floor", "read-only", "ww-1", "ww-10", "ww-100", "ww-1000", "floor-ww-1",
         "floor-ww-1000", "nop-floor", "nop-read-only", "probe", "bwrap", "bwrap-dev-net",
         "firejail"]
LABEL = {
    "direct": "`/bin/true` directly",
    "floor": "floor program (`bench/floor.c`), read-only",
    "read-only": "launcher `--mode read-only`",
    "ww-1": "launcher `--mode workspace-write`, 1 root",
    "ww-10": "launcher `--mode workspace-write`, 10 roots",
    "ww-100": "launcher `--mode workspace-write`, 100 roots",
    "ww-1000": "launcher `--mode workspace-write`, 1000 roots",
    "floor-ww-1": "floor program, 1 root",
    "floor-ww-1000": "floor program, 1000 roots",
    "nop-floor": "floor program, read-only, no-op command",
    "nop-read-only": "launcher `--mode read-only`, no-op command",
    "probe": "launcher `--probe`",
    "bwrap": "`bwrap --ro-bind / /`",
    "bwrap-dev-net": "`bwrap --ro-bind / / --dev /dev --unshare-net`",
    "firejail": "`firejail --noprofile --net=none`",
}


def load(work, rounds):
    times = defaultdict(list)  # ms
    by_round = []  # per round: command -> median ms
    for r in range(rounds):
        with open(f"{work}/round-{r}.json") as f:
            results = json.load(f)["results"]
        for result in results:
            times[result["command"]].extend(t * 1e3 for t in result["times"])
        by_round.append({x["command"]: statistics.median(x["times"]) * 1e3 for x in results})
    memory = defaultdict(list)  # KiB
    with open(f"{work}/memory.txt") as f:
        for line in f:
            name, kib = line.split()
            memory[name].append(int(kib))
    faults = defaultdict(list)
    with open(f"{work}/faults.txt") as f:
        for line in f:
            name, count = line.split()
            faults[name].append(int(count))
    with open(f"{work}/compared.txt") as f:
        compared = f.read().split()
    return times, by_round, memory, faults, compared


def ratio_interval(times, top, bottom, iterations=2000, seed=1):
    """95% bootstrap interval of the ratio of two overheads over the direct
    run, each resampled independently."""
    rng = random.Random(seed)
    d, a, b = times["direct"], times[top], times[bottom]
    values = []
    for _ in range(iterations):
        m = statistics.median(rng.choices(d, k=len(d)))
        values.append((statistics.median(rng.choices(a, k=len(a))) - m) /
                      (statistics.median(rng.choices(b, k=len(b))) - m))
    values.sort()
    return values[int(0.025 * iterations)], values[int(0.975 * iterations)]


def difference_interval(times, top, bottom, iterations=2000, seed=2):
    """95% bootstrap interval of median(top) - median(bottom)."""
    rng = random.Random(seed)
    a, b = times[top], times[bottom]
    values = sorted(statistics.median(rng.choices(a, k=len(a))) -
                    statistics.median(rng.choices(b, k=len(b))) for _ in range(iterations))
    return values[int(0.025 * iterations)], values[int(0.975 * iterations)]


def before_final_exec(path):
    """System calls of the traced process from its start up to and including
    the execve of the command (the second execve of the trace)."""
    calls, execs = [], 0
    with open(path) as f:
        for line in f:
            m = re.match(r"\d+\s+(\w+)\(", line)
            if not m:
                continue
            calls.append(m.group(1))
            if m.group(1) == "execve":
                execs += 1
                if execs == 2:
                    break
    return Counter(calls)


def main(work, rounds, runs, cpu, resident):
    times, by_round, memory, faults, compared = load(work, rounds)
    order = list(ORDER)
    for label in compared:
        LABEL[f"cmp-{label}"] = f"launcher `{label}` (compared), `--mode read-only`"
        LABEL[f"nop-cmp-{label}"] = f"launcher `{label}`, `--mode read-only`, no-op command"
        order += [f"cmp-{label}", f"nop-cmp-{label}"]
    med = {n: statistics.median(t) for n, t in times.items()}
    quart = {n: statistics.quantiles(t, n=4) for n, t in times.items()}
    peak = {n: statistics.median(m) for n, m in memory.items()}
    over = {n: m - med["direct"] for n, m in med.items()}

    print(f"{len(times['direct'])} runs per command ({rounds} rounds of {runs}, order rotated "
          f"per round), pinned to CPU: {cpu}, resident filtered process: "
          f"{'yes' if resident == '1' else 'no'}\n")
    print("| command | median ms | IQR ms | overhead ms | overhead / floor's "
          "| peak KiB | own peak KiB | own peak / floor's |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for n in order:
        ratio = "" if n == "direct" else f"{over[n] / over['floor']:.3f}"
        iqr = quart[n][2] - quart[n][0]
        own_peak = peak[n + "-own"]
        print(f"| {LABEL[n]} | {med[n]:.3f} | {iqr:.3f} | {over[n]:+.3f} | {ratio} | "
              f"{peak[n]:.0f} | {own_peak:.0f} | {own_peak / peak['floor-own']:.2f} |")
    print("\nPeak: the whole process with `/bin/true` as the command; own peak: with a no-op "
          "static command in its place. Both include the image of the forked `/usr/bin/time` "
          "that the exec replaces.")

    print("\nCost per write root (difference of medians over the difference of roots):\n")
    print("| roots | launcher µs per root | floor µs per root |")
    print("|---|---:|---:|")
    points = [(1, "ww-1"), (10, "ww-10"), (100, "ww-100"), (1000, "ww-1000")]
    for (a, na), (b, nb) in zip(points, points[1:]):
        print(f"| {a} to {b} | {(med[nb] - med[na]) * 1e3 / (b - a):.2f} | |")
    per_root = (med["ww-1000"] - med["ww-1"]) * 1e3 / 999
    floor_per_root = (med["floor-ww-1000"] - med["floor-ww-1"]) * 1e3 / 999
    print(f"| 1 to 1000 | {per_root:.2f} | {floor_per_root:.2f} |")

    low, high = ratio_interval(times, "read-only", "floor")
    own = med["nop-read-only"] - med["nop-floor"]
    own_low, own_high = difference_interval(times, "nop-read-only", "nop-floor")
    # The same figures from the medians of each round, which ran the commands
    # back to back: a change of the machine's state between rounds cancels.
    paired_ratio = statistics.median(
        (m["read-only"] - m["direct"]) / (m["floor"] - m["direct"]) for m in by_round)
    paired_own = statistics.median(m["nop-read-only"] - m["nop-floor"] for m in by_round)
    bw_low, bw_high = ratio_interval(times, "read-only", "bwrap")
    figures = [
        ("read-only overhead / floor's", over["read-only"] / over["floor"],
         f"{low:.3f} to {high:.3f}", "<= 1.05"),
        ("launcher's own cost over the floor, no-op command (µs)", own * 1e3,
         f"{own_low * 1e3:.1f} to {own_high * 1e3:.1f}", ""),
        ("read-only overhead / floor's, median of the rounds' ratios", paired_ratio, "",
         "<= 1.05"),
        ("launcher's own cost over the floor, median of the rounds' differences (µs)",
         paired_own * 1e3, "", ""),
        ("read-only overhead / `bwrap --ro-bind / /`'s", over["read-only"] / over["bwrap"],
         f"{bw_low:.3f} to {bw_high:.3f}", "<= 0.25"),
        ("floor overhead / `bwrap --ro-bind / /`'s", over["floor"] / over["bwrap"], "", ""),
        ("`--probe` wall time / `/bin/true`'s", med["probe"] / med["direct"], "", "<= 1.1"),
        ("read-only own peak / floor's", peak["read-only-own"] / peak["floor-own"], "",
         "<= 1.1"),
        ("per-root cost, 100 to 1000 / 10 to 100",
         ((med["ww-1000"] - med["ww-100"]) / 900) / ((med["ww-100"] - med["ww-10"]) / 90), "",
         "about 1"),
        ("per-root cost / floor's", per_root / floor_per_root, "", ""),
    ]
    for label in compared:
        top, nop = f"cmp-{label}", f"nop-cmp-{label}"
        figures += [
            (f"read-only overhead / `{label}`'s", over["read-only"] / over[top], "", ""),
            (f"read-only overhead / `{label}`'s, median of the rounds' ratios",
             statistics.median((m["read-only"] - m["direct"]) / (m[top] - m["direct"])
                               for m in by_round), "", ""),
            (f"`{label}`: own cost over the floor, median of the rounds' differences (µs)",
             statistics.median(m[nop] - m["nop-floor"] for m in by_round) * 1e3, "", ""),
        ]
    print("\n| figure | measured | 95% bootstrap interval | target |")
    print("|---|---:|---|---|")
    for text, value, interval, limit in figures:
        print(f"| {text} | {value:.3f} | {interval} | {limit} |")

    fault_names = [n for n in order if n in faults]
    base = statistics.mean(faults["nop-floor"])
    print(f"\nPage faults with the no-op command (`/usr/bin/time` %R, mean of "
          f"{len(faults['nop-floor'])} runs, the commands taking turns; the no-op makes 2, "
          "the forked `time` a few before its exec):\n")
    print("| program | minor faults | over the floor's |")
    print("|---|---:|---:|")
    for n in fault_names:
        mean = statistics.mean(faults[n])
        print(f"| {LABEL[n]} | {mean:.2f} | {mean - base:+.2f} |")

    ours = before_final_exec(f"{work}/trace.txt")
    theirs = before_final_exec(f"{work}/trace-floor.txt")
    print("\nSystem calls up to the final execve (`strace -f`; the first execve is the "
          "program's own):\n")
    print("| system call | launcher `--mode read-only` | floor |")
    print("|---|---:|---:|")
    for name in sorted(set(ours) | set(theirs), key=lambda c: (-ours[c], c)):
        print(f"| {name} | {ours[name]} | {theirs[name]} |")
    print(f"| total | {sum(ours.values())} | {sum(theirs.values())} |")

    print(f"\nlauncher read-only overhead: {over['read-only']:.3f} ms = "
          f"{over['read-only'] / over['floor']:.3f}x the floor's {over['floor']:.3f} ms "
          f"(95% interval {low:.3f} to {high:.3f})")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
