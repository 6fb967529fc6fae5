#!/usr/bin/env bash
# What one launch costs: wall time and peak memory of the launcher against
# running the command directly, against the floor program (bench/floor.c: the
# same kernel calls with nothing else) and against two peer sandboxes, all
# measured side by side in one run, then the system calls of a read-only run
# up to its final execve.
#
#   bench/bench.sh [--launcher PATH] [--rounds N] [--runs N] [--warmup N]
#                  [--memory-runs N] [--work DIR] [--keep]
#
# Without --launcher it builds the release preset (static) in build/release.
# Hyperfine runs every command --runs times per round, in an order rotated
# each round so that drift of the machine spreads over all commands alike;
# the medians are taken over all rounds together. Not part of the test suite:
# it is slow, needs root for the peers, and installs what it lacks.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

launcher=""
rounds=10
runs=30
warmup=5
memory_runs=15
work=""
keep=0
while (($#)); do
  case "$1" in
    --launcher) launcher=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --memory-runs) memory_runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

# --- tools -------------------------------------------------------------------
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v bwrap >/dev/null || need+=(bubblewrap)
command -v firejail >/dev/null || need+=(firejail)
command -v strace >/dev/null || need+=(strace)
[[ -x /usr/bin/time ]] || need+=(time)
command -v cc >/dev/null || need+=(gcc)
command -v python3 >/dev/null || need+=(python3)
command -v cmake >/dev/null || need+=(cmake)
if ((${#need[@]})); then
  echo "installing: ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- what is measured --------------------------------------------------------
if [[ -z "$launcher" ]]; then
  (cd "$repo" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j"$(nproc)" --target quorlix-linux-sandbox >/dev/null)
  launcher="$repo/build/release/src/main/quorlix-linux-sandbox"
fi
launcher=$(realpath "$launcher")

if [[ -z "$work" ]]; then work=$(mktemp -d /tmp/qls-bench.XXXXXX); fi
mkdir -p "$work"
if ((!keep)); then trap 'rm -rf "$work"' EXIT; fi

floor="$work/floor"
cc -O2 -static -o "$floor" "$here/floor.c"

mkdir -p "$work/roots"
for i in $(seq -w 0 999); do mkdir -p "$work/roots/r$i"; done
roots_args() {  # the first $1 roots as --root options
  local n=$1 i
  for ((i = 0; i < n; i++)); do printf -- '--root %s/roots/r%03d ' "$work" "$i"; done
}

if ! "$launcher" --mode read-only -- /bin/true; then
  echo "bench.sh: $launcher cannot run /bin/true confined; nothing to measure" >&2
  exit 1
fi

names=(direct floor read-only ww-1 ww-10 ww-100 ww-1000 probe bwrap bwrap-dev-net firejail)
declare -A cmd=(
  [direct]="/bin/true"
  [floor]="$floor /bin/true"
  [read-only]="$launcher --mode read-only -- /bin/true"
  [ww-1]="$launcher --mode workspace-write $(roots_args 1)-- /bin/true"
  [ww-10]="$launcher --mode workspace-write $(roots_args 10)-- /bin/true"
  [ww-100]="$launcher --mode workspace-write $(roots_args 100)-- /bin/true"
  [ww-1000]="$launcher --mode workspace-write $(roots_args 1000)-- /bin/true"
  [probe]="$launcher --probe"
  [bwrap]="bwrap --ro-bind / / /bin/true"
  [bwrap-dev-net]="bwrap --ro-bind / / --dev /dev --unshare-net /bin/true"
  [firejail]="firejail --quiet --noprofile --net=none /bin/true"
)
for name in "${names[@]}"; do
  # shellcheck disable=SC2086  # the command lines are meant to split
  if ! ${cmd[$name]} >/dev/null 2>&1; then
    echo "bench.sh: '$name' fails here: ${cmd[$name]:0:120}" >&2
    exit 1
  fi
done

# --- wall time ---------------------------------------------------------------
count=${#names[@]}
for ((round = 0; round < rounds; round++)); do
  args=()
  for ((k = 0; k < count; k++)); do
    name=${names[$(((k + round) % count))]}
    args+=(-n "$name" "${cmd[$name]}")
  done
  echo "round $((round + 1))/$rounds" >&2
  hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
    --export-json "$work/round-$round.json" "${args[@]}" >/dev/null
done

# --- peak memory -------------------------------------------------------------
: >"$work/memory.txt"
for name in "${names[@]}"; do
  for ((k = 0; k < memory_runs; k++)); do
    # shellcheck disable=SC2086
    /usr/bin/time -f "$name %M" -a -o "$work/memory.txt" ${cmd[$name]} >/dev/null 2>&1
  done
done

# --- system calls up to the final execve -------------------------------------
strace -qq -f -o "$work/trace.txt" "$launcher" --mode read-only -- /bin/true
strace -qq -f -o "$work/trace-floor.txt" "$floor" /bin/true

# --- report ------------------------------------------------------------------
python3 - "$work" "$rounds" "$runs" "$launcher" <<'EOF'
import json, re, statistics, sys
from collections import Counter, defaultdict

work, rounds, runs, launcher = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
times = defaultdict(list)
for r in range(rounds):
    for result in json.load(open(f"{work}/round-{r}.json"))["results"]:
        times[result["command"]].extend(result["times"])
memory = defaultdict(list)
for line in open(f"{work}/memory.txt"):
    name, kib = line.split()
    memory[name].append(int(kib))

med = {n: statistics.median(t) * 1e3 for n, t in times.items()}  # ms
q = {n: statistics.quantiles(t, n=4) for n, t in times.items()}
peak = {n: statistics.median(m) for n, m in memory.items()}
base, floor_over = med["direct"], med["floor"] - med["direct"]

order = ["direct", "floor", "read-only", "ww-1", "ww-10", "ww-100", "ww-1000", "probe",
         "bwrap", "bwrap-dev-net", "firejail"]
label = {
    "direct": "`/bin/true` directly",
    "floor": "floor program (`bench/floor.c`)",
    "read-only": "launcher `--mode read-only`",
    "ww-1": "launcher `--mode workspace-write`, 1 root",
    "ww-10": "launcher `--mode workspace-write`, 10 roots",
    "ww-100": "launcher `--mode workspace-write`, 100 roots",
    "ww-1000": "launcher `--mode workspace-write`, 1000 roots",
    "probe": "launcher `--probe`",
    "bwrap": "`bwrap --ro-bind / /`",
    "bwrap-dev-net": "`bwrap --ro-bind / / --dev /dev --unshare-net`",
    "firejail": "`firejail --noprofile --net=none`",
}
n_samples = len(times["direct"])
print(f"{n_samples} runs per command ({rounds} rounds of {runs}, order rotated per round)\n")
print("| command | median ms | IQR ms | overhead ms | overhead / floor's | peak KiB | peak / floor's |")
print("|---|---:|---:|---:|---:|---:|---:|")
for n in order:
    over = med[n] - base
    ratio = "" if n == "direct" else f"{over / floor_over:.2f}"
    iqr = (q[n][2] - q[n][0]) * 1e3
    print(f"| {label[n]} | {med[n]:.3f} | {iqr:.3f} | {over:+.3f} | {ratio} | "
          f"{peak[n]:.0f} | {peak[n] / peak['floor']:.2f} |")

print("\nCost per write root (difference of medians over the difference of roots):\n")
print("| from | to | µs per root |")
print("|---:|---:|---:|")
points = [(0, "read-only"), (1, "ww-1"), (10, "ww-10"), (100, "ww-100"), (1000, "ww-1000")]
for (a, na), (b, nb) in zip(points[1:], points[2:]):
    print(f"| {a} | {b} | {(med[nb] - med[na]) * 1e3 / (b - a):.2f} |")
print(f"| 1 | 1000 | {(med['ww-1000'] - med['ww-1']) * 1e3 / 999:.2f} |")

ro_over = med["read-only"] - base
targets = [
    ("read-only overhead <= 1.05x the floor's", ro_over / floor_over, 1.05),
    ("read-only overhead <= 0.25x bwrap --ro-bind / /'s", ro_over / (med["bwrap"] - base), 0.25),
    ("--probe wall time <= 1.1x /bin/true's", med["probe"] / base, 1.1),
    ("read-only peak memory <= 1.1x the floor's", peak["read-only"] / peak["floor"], 1.1),
]
print("\n| target | measured | limit | met |")
print("|---|---:|---:|---|")
for text, value, limit in targets:
    print(f"| {text} | {value:.3f} | {limit} | {'yes' if value <= limit else 'NO'} |")

def before_final_exec(path):
    """System calls of the traced process from its start up to and including
    the execve of the command (the second execve of the trace)."""
    calls, execs = [], 0
    for line in open(path):
        m = re.match(r"\d+\s+(\w+)\(", line)
        if not m:
            continue
        calls.append(m.group(1))
        if m.group(1) == "execve":
            execs += 1
            if execs == 2:
                break
    return Counter(calls)

ours, theirs = before_final_exec(f"{work}/trace.txt"), before_final_exec(f"{work}/trace-floor.txt")
print("\nSystem calls of `--mode read-only -- /bin/true` up to the final execve "
      "(strace -f; the first execve is the launcher's own):\n")
print("| system call | launcher | floor |")
print("|---|---:|---:|")
for name in sorted(set(ours) | set(theirs), key=lambda c: (-ours[c], c)):
    print(f"| {name} | {ours[name]} | {theirs[name]} |")
print(f"| total | {sum(ours.values())} | {sum(theirs.values())} |")

print(f"\nlauncher read-only overhead: {ro_over:.3f} ms = {ro_over / floor_over:.3f}x "
      f"the floor's {floor_over:.3f} ms")
EOF
