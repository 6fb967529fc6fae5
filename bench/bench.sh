#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What one launch costs: wall time and peak memory of the launcher against
# running the command directly, against the floor program (bench/floor.c: the
# same kernel calls with nothing else) and against two peer sandboxes, all
# measured side by side in one run, then the system calls of a read-only run
# up to its final execve, and last the paired, interleaved launches of
# paired.py (the ratio of the launcher's overhead to the floor's).
#
#   bench/bench.sh [--launcher PATH] [--compare LABEL=PATH]... [--rounds N]
#                  [--runs N] [--warmup N] [--memory-runs N] [--fault-runs N]
#                  [--paired N] [--cpu N] [--no-resident-filter] [--work DIR]
#                  [--keep]
#   bench/bench.sh --micro [Google Benchmark options]
#
# --micro builds the microbenchmarks (-DQLS_BUILD_BENCHMARKS=ON, release
# flags) in build/microbenchmarks, runs them and does nothing else.
#
# Without --launcher it builds the release preset (static) in build/release.
# The floor program is always the release tree's (target floor), made from
# the launcher's own filter and rights. --paired N gives paired.py's number
# of iterations (0 leaves it out).
# Each --compare adds another build of the launcher (LABEL: letters, digits
# and dashes) to the same rounds, read-only with /bin/true and with the no-op
# command, so that a change is measured side by side with what it replaces.
# Hyperfine runs every command --runs times per round, in an order rotated
# each round so that drift of the machine spreads over all commands alike;
# the medians are taken over all rounds together. --cpu pins the whole
# measurement (hyperfine and what it starts) to one CPU.
#
# While it measures, one process holding a seccomp filter stays alive (the
# floor program running sleep), as on any system whose services run under
# filters. Without one, the executable memory that each launch's compiled
# filter goes into is allocated and freed again with every launch; in A/B
# runs here that made the floor's overhead a quarter to a third larger and
# noisier. --no-resident-filter measures that state.
#
# Not part of the test suite: it is slow, needs root for the peers, and
# installs what it lacks.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

launcher=""
rounds=10
runs=30
warmup=5
memory_runs=15
fault_runs=100
paired=2000
compared=()
cpu=""
work=""
keep=0
resident=1
micro=0
micro_args=()
while (($#)); do
  case "$1" in
    --micro) micro=1; shift; micro_args=("$@"); break ;;
    --launcher) launcher=$2; shift 2 ;;
    --compare) compared+=("$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --memory-runs) memory_runs=$2; shift 2 ;;
    --fault-runs) fault_runs=$2; shift 2 ;;
    --paired) paired=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-resident-filter) resident=0; shift ;;
    -h | --help) sed -n '2,39p' "$0"; exit 0 ;;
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
command -v taskset >/dev/null || need+=(util-linux)
[[ -e /usr/include/benchmark/benchmark.h ]] || need+=(libbenchmark-dev)
if ((${#need[@]})); then
  echo "installing: ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- microbenchmarks ---------------------------------------------------------
if ((micro)); then
  build="$repo/build/microbenchmarks"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQLS_WERROR=ON \
    -DQLS_BUILD_TESTS=OFF -DQLS_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target qls_microbenchmarks >/dev/null
  exec "$build/bench/qls_microbenchmarks" "${micro_args[@]}"
fi

# --- what is measured --------------------------------------------------------
targets=(floor floor_seed)
if [[ -z "$launcher" ]]; then targets+=(quorlix-linux-sandbox); fi
(cd "$repo" && cmake --preset release >/dev/null &&
  cmake --build --preset release -j"$(nproc)" --target "${targets[@]}" >/dev/null)
if [[ -z "$launcher" ]]; then launcher="$repo/build/release/src/main/quorlix-linux-sandbox"; fi

if [[ -z "$work" ]]; then work=$(mktemp -d /tmp/qls-bench.XXXXXX); fi
mkdir -p "$work"
resident_pid=""
cleanup() {
  if [[ -n "$resident_pid" ]]; then kill "$resident_pid" 2>/dev/null || true; fi
  if ((!keep)); then rm -rf "$work"; fi
}
trap cleanup EXIT

# Every program measured is a copy made the same way: a file fresh from the
# linker sits in the page cache differently from an installed one, and
# launches from it were seen to fault in more pages and take up to 0.1 ms
# longer.
cp "$launcher" "$work/quorlix-linux-sandbox"
launcher="$work/quorlix-linux-sandbox"
cp "$repo/build/release/bench/floor" "$work/floor"
floor="$work/floor"
cp "$repo/build/release/bench/floor_seed" "$work/floor_seed"
# A command that costs next to nothing itself, to show each launcher's own
# peak memory: no C library, one exit call.
# shellcheck disable=SC2016  # the text is C, with nothing for the shell to expand
printf '%s\n' 'void _start(void) { __asm__ volatile("mov $60, %eax; xor %edi, %edi; syscall"); }' \
  >"$work/nop.c"
cc -O2 -static -nostdlib -o "$work/nop.out" "$work/nop.c"
cp "$work/nop.out" "$work/nop"

mkdir -p "$work/roots"
for i in $(seq -w 0 999); do mkdir -p "$work/roots/r$i"; done
roots_args() {  # the first $1 roots as --root options
  local n=$1 i
  for ((i = 0; i < n; i++)); do printf -- '--root %s/roots/r%03d ' "$work" "$i"; done
}

names=(direct floor read-only ww-1 ww-10 ww-100 ww-1000 floor-ww-1 floor-ww-1000 nop-floor
  nop-read-only probe bwrap bwrap-dev-net firejail)
declare -A cmd=(
  [direct]="/bin/true"
  [floor]="$floor --mode read-only -- /bin/true"
  [read-only]="$launcher --mode read-only -- /bin/true"
  [ww-1]="$launcher --mode workspace-write $(roots_args 1)-- /bin/true"
  [ww-10]="$launcher --mode workspace-write $(roots_args 10)-- /bin/true"
  [ww-100]="$launcher --mode workspace-write $(roots_args 100)-- /bin/true"
  [ww-1000]="$launcher --mode workspace-write $(roots_args 1000)-- /bin/true"
  [floor-ww-1]="$floor --mode workspace-write $(roots_args 1)-- /bin/true"
  [floor-ww-1000]="$floor --mode workspace-write $(roots_args 1000)-- /bin/true"
  [nop-floor]="$floor --mode read-only -- $work/nop"
  [nop-read-only]="$launcher --mode read-only -- $work/nop"
  [probe]="$launcher --probe"
  [bwrap]="bwrap --ro-bind / / /bin/true"
  [bwrap-dev-net]="bwrap --ro-bind / / --dev /dev --unshare-net /bin/true"
  [firejail]="firejail --quiet --noprofile --net=none /bin/true"
)
: >"$work/compared.txt"
for entry in "${compared[@]}"; do
  label=${entry%%=*}
  if [[ ! "$label" =~ ^[a-z0-9-]+$ || "$entry" != *=* ]]; then
    echo "bench.sh: --compare wants LABEL=PATH, LABEL of letters, digits and dashes: $entry" >&2
    exit 2
  fi
  cp "${entry#*=}" "$work/compared-$label"
  names+=("cmp-$label" "nop-cmp-$label")
  cmd[cmp-$label]="$work/compared-$label --mode read-only -- /bin/true"
  cmd[nop-cmp-$label]="$work/compared-$label --mode read-only -- $work/nop"
  echo "$label" >>"$work/compared.txt"
done
for name in "${names[@]}"; do
  # shellcheck disable=SC2086  # the command lines are meant to split
  if ! ${cmd[$name]} >/dev/null 2>&1; then
    echo "bench.sh: '$name' fails here: ${cmd[$name]:0:120}" >&2
    exit 1
  fi
done

pin=()
if [[ -n "$cpu" ]]; then pin=(taskset -c "$cpu"); fi

if ((resident)); then
  "$floor" --mode read-only -- /bin/sleep 1000000 &
  resident_pid=$!
fi

# --- wall time ---------------------------------------------------------------
count=${#names[@]}
for ((round = 0; round < rounds; round++)); do
  args=()
  for ((k = 0; k < count; k++)); do
    name=${names[$(((k + round) % count))]}
    args+=(-n "$name" "${cmd[$name]}")
  done
  echo "round $((round + 1))/$rounds" >&2
  "${pin[@]}" hyperfine -N --style none --warmup "$warmup" --runs "$runs" \
    --export-json "$work/round-$round.json" "${args[@]}" >/dev/null
done

# --- peak memory -------------------------------------------------------------
# The peak of the whole process, before and after its exec; with /bin/true as
# the command that is mostly /bin/true's own, so each is measured a second
# time with the no-op command in its place. Both include the image of the
# forked /usr/bin/time that the exec replaces.
: >"$work/memory.txt"
for name in "${names[@]}"; do
  own=${cmd[$name]}
  if [[ "$own" == */bin/true ]]; then own="${own%/bin/true}$work/nop"; fi
  for ((k = 0; k < memory_runs; k++)); do
    # shellcheck disable=SC2086
    "${pin[@]}" /usr/bin/time -f "$name %M" -a -o "$work/memory.txt" ${cmd[$name]} >/dev/null 2>&1
    # shellcheck disable=SC2086
    "${pin[@]}" /usr/bin/time -f "$name-own %M" -a -o "$work/memory.txt" $own >/dev/null 2>&1
  done
done

# --- page faults ---------------------------------------------------------------
# Minor faults of each program with the no-op command (which makes two), the
# commands taking turns. Each count also holds the few faults of the forked
# /usr/bin/time before its exec, the same for every command.
: >"$work/faults.txt"
for ((k = 0; k < fault_runs; k++)); do
  for name in "${names[@]}"; do
    [[ "$name" == nop-* ]] || continue
    # shellcheck disable=SC2086
    "${pin[@]}" /usr/bin/time -f "$name %R" -a -o "$work/faults.txt" ${cmd[$name]} >/dev/null 2>&1
  done
done

# --- system calls up to the final execve -------------------------------------
strace -qq -f -o "$work/trace.txt" "$launcher" --mode read-only -- /bin/true
strace -qq -f -o "$work/trace-floor.txt" "$floor" --mode read-only -- /bin/true

# --- report ------------------------------------------------------------------
python3 "$here/report.py" "$work" "$rounds" "$runs" "${cpu:-none}" "$resident"

# --- paired, interleaved launches ---------------------------------------------
# After everything else, with the resident filter of the rounds gone: the
# driver keeps its own.
if ((paired > 0)); then
  if [[ -n "$resident_pid" ]]; then
    kill "$resident_pid" 2>/dev/null || true
    wait "$resident_pid" 2>/dev/null || true
    resident_pid=""
  fi
  paired_args=(--floor "$floor" --launcher "$launcher" --seed-floor "$work/floor_seed"
    --iterations "$paired")
  while read -r label; do
    paired_args+=(--compare "$label=$work/compared-$label")
  done <"$work/compared.txt"
  if [[ -n "$cpu" ]]; then paired_args+=(--cpu "$cpu"); fi
  if ((!resident)); then paired_args+=(--no-resident-filter); fi
  echo
  echo "## Paired, interleaved launches"
  echo
  python3 "$here/paired.py" "${paired_args[@]}"
fi
