#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# An example caller of quorlix-linux-sandbox in POSIX sh.
#
# It probes the launcher once, reads the probe line, falls back when the
# kernel cannot confine, and otherwise runs a few commands in each mode and
# prints what each one was allowed to do. (caller.py also checks the line
# against probe.schema.json.)
#
# usage: caller.sh [LAUNCHER]    (default: quorlix-linux-sandbox in PATH)
set -u

program_name=quorlix-linux-sandbox
launcher=${1:-$program_name}

# The launcher is run by absolute path, so a change of PATH or of the working
# directory cannot swap it for another program.
case $launcher in
  */*) ;;
  *)
    found=$(command -v "$launcher") || { echo "no launcher at $launcher" >&2; exit 2; }
    launcher=$found
    ;;
esac
case $launcher in
  /*) ;;
  *) launcher=$PWD/$launcher ;;
esac
[ -x "$launcher" ] || { echo "no launcher at $launcher" >&2; exit 2; }

# Seconds each confined command may run.
time_limit=600

scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
trap 'exit 2' HUP INT TERM

# Probe once; the answer is kept in these variables for every run below.
"$launcher" --probe >"$scratch/probe.out" 2>"$scratch/probe.err" </dev/null
probe_status=$?
probe_line=$(sed -n 1p "$scratch/probe.out")
echo "probe: $probe_line"

# The answer is one line ending in a line feed, of one fixed shape; anything
# else counts as no confinement.
newlines=$(wc -l <"$scratch/probe.out")
lines=$(sed -n '$=' "$scratch/probe.out")
fields=$(printf '%s\n' "$probe_line" | sed -n \
  's/^{"version":"\([0-9][0-9.]*\)","landlock_abi":\([0-9][0-9]*\),"supported":\([a-z]*\)}$/\1 \2 \3/p')
supported=false
reason=
if [ "$newlines" -ne 1 ] || [ "${lines:-0}" -ne 1 ]; then
  reason="the probe did not write one line"
elif [ -z "$fields" ]; then
  reason="the probe line is not the expected JSON object"
else
  read -r version abi supported <<EOF
$fields
EOF
  case $supported in
    true | false) ;;
    *) reason="the probe line is not the expected JSON object" ;;
  esac
  if [ -z "$reason" ] && [ "$abi" -eq 0 ] && [ "$supported" = true ]; then
    reason="the probe line claims support without Landlock"
  fi
  if [ -n "$reason" ]; then
    supported=false
  elif [ "$supported" != true ] || [ "$probe_status" -ne 0 ]; then
    supported=false
    reason=$(sed "s/^$program_name: cannot confine: //" "$scratch/probe.err")
    [ -n "$reason" ] || reason="probe status $probe_status"
  fi
fi

if [ "$supported" != true ]; then
  echo "confinement: not supported: $reason"
  echo "fallback: nothing runs unconfined; use another sandbox, such as bubblewrap, or refuse the request"
  exit 3
fi
echo "confinement: supported (launcher $version, Landlock ABI $abi)"

workspace=$(cd "$(mktemp -d "$scratch/workspace.XXXXXX")" && pwd -P) || exit 2
outside=$(cd "$(mktemp -d "$scratch/outside.XXXXXX")" && pwd -P) || exit 2
echo "hello from the caller" >"$workspace/note.txt"

# Prints TEXT with the temporary directories given short names.
show() {
  printf '%s\n' "$1" | awk -v ws="$workspace" -v out="$outside" '{
    for (i = index($0, ws); i > 0; i = index($0, ws))
      $0 = substr($0, 1, i - 1) "WORKSPACE" substr($0, i + length(ws))
    for (i = index($0, out); i > 0; i = index($0, out))
      $0 = substr($0, 1, i - 1) "OUTSIDE" substr($0, i + length(out))
    print
  }'
}

# run MODE ROOT CREATED COMMAND...
# Runs COMMAND confined in MODE, with ROOT as its write root unless ROOT is
# empty, and shows the outcome; CREATED, unless empty, is a file whose
# presence afterwards is shown too.
run() {
  mode=$1 root=$2 created=$3
  shift 3
  # A session of its own (setsid -w waits and passes the status on) and no
  # terminal among its streams: a command that kept this shell's terminal
  # could open /dev/tty and change it. timeout(1) ends the whole session at
  # the time limit (status 124), since a program waiting on a refused
  # connection may never return.
  if [ -n "$root" ]; then
    # A temporary folder of the run's own as a second root, with TMPDIR, TMP,
    # TEMP and HOME in it: without TMPDIR programs fall back to /tmp, which is
    # not writable, and tools keep their caches beneath HOME.
    tmp=$(cd "$(mktemp -d "$scratch/tmp.XXXXXX")" && pwd -P) && mkdir "$tmp/home" || exit 2
    TMPDIR=$tmp TMP=$tmp TEMP=$tmp HOME=$tmp/home setsid -w timeout -k 5 "$time_limit" \
      "$launcher" --mode "$mode" --root "$root" --root "$tmp" -- "$@"
  else
    setsid -w timeout -k 5 "$time_limit" "$launcher" --mode "$mode" -- "$@"
  fi >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  words=$*
  first=$(sed -n 1p "$scratch/err")
  # The launcher's statuses are also ordinary exit statuses of commands; only
  # together with the launcher's own report line are they the launcher's.
  case $status:$first in
    120:"$program_name: cannot confine: "* | 126:"$program_name: cannot run "* | \
    127:"$program_name: cannot run "* | 121:"$program_name: "*)
      show "$mode: $words: the launcher's status $status: ${first#"$program_name: "}"
      return ;;
  esac
  outcome="exit status $status"
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  [ -z "$out" ] || outcome="$outcome; output: $out"
  [ -z "$err" ] || outcome="$outcome; error: $err"
  if [ -n "$created" ]; then
    if [ -e "$created" ]; then state=present; else state=absent; fi
    outcome="$outcome; $created $state"
  fi
  show "$mode: $words: $outcome"
}

# Roots are passed as absolute, resolved paths: the launcher checks only that.
run read-only '' '' cat "$workspace/note.txt"
run read-only '' "$workspace/new.txt" touch "$workspace/new.txt"
run workspace-write "$workspace" "$workspace/new.txt" touch "$workspace/new.txt"
run workspace-write "$workspace" "$outside/new.txt" touch "$outside/new.txt"
run read-only '' '' /nonexistent/tool

# The session id is the fourth field after the command name in parentheses.
session_of() {
  # shellcheck disable=SC2086 # the fields are split on purpose
  set -- ${1##*) }
  echo "$4"
}
setsid -w "$launcher" --mode read-only -- cat /proc/self/stat >"$scratch/out" </dev/null
if [ "$(session_of "$(cat "$scratch/out")")" = "$(session_of "$(cat /proc/$$/stat)")" ]; then
  show "read-only: the command ran in the caller's session"
else
  show "read-only: the command ran in a session of its own"
fi
