#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A tour of the launcher for a newcomer: builds the release launcher, asks it
# whether this kernel can confine, then runs a few commands confined and says
# after each what happened and why. Every command is shown quoted, so that it
# can be pasted into a shell as it stands. Ends unsuccessfully if any step
# does not end as described.
set -euo pipefail
cd "$(dirname "$0")/.."

bold=$'\e[1m' dim=$'\e[2m' plain=$'\e[0m'
[ -t 1 ] || bold='' dim='' plain=''

scripts/setup.sh
echo "${bold}Building the release launcher in build/release${plain} (a minute or so the first time) ..."
started=$SECONDS
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quorlix-linux-sandbox >/dev/null
launcher=build/release/src/main/quorlix-linux-sandbox
echo "built $launcher in $((SECONDS - started)) s"

workspace=$(mktemp -d)
trap 'rm -rf "$workspace"' EXIT
surprises=0

# Prints WORD as a shell reads it back: bare when it holds only characters
# that are never special, else in single quotes.
quote() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}

# step TITLE EXPECTED_STATUS VERDICT COMMAND...
# Shows TITLE and COMMAND, runs it, shows its output, and then VERDICT when it
# ended with EXPECTED_STATUS (or says that it did not).
step() {
  local title=$1 expected=$2 verdict=$3
  shift 3
  printf '\n%s== %s%s\n$' "$bold" "$title" "$plain"
  local word
  for word in "$@"; do printf ' %s' "$(quote "$word")"; done
  printf '\n'
  # The command's errors are part of what it shows, in the order it wrote them.
  local status=0
  "$@" 2>&1 || status=$?
  if [ "$status" -eq "$expected" ]; then
    printf '%s-> exit status %d: %s%s\n' "$dim" "$status" "$verdict" "$plain"
  else
    printf '%s-> exit status %d, not %d as this demonstration expects%s\n' \
      "$bold" "$status" "$expected" "$plain"
    surprises=$((surprises + 1))
  fi
}

step "Can this kernel confine? One JSON line answers" 0 \
  "yes (landlock_abi is the kernel's Landlock version)" \
  "$launcher" --probe

step "read-only: every file can be read" 0 \
  "reading is allowed" \
  "$launcher" --mode read-only -- head -n 1 /etc/os-release

step "read-only: nothing can be written, not even in the workspace" 1 \
  "touch was refused by Landlock: the confinement doing its job" \
  "$launcher" --mode read-only -- touch "$workspace/note"

# The single-quoted scripts are for the confined commands to expand.
# shellcheck disable=SC2016
step "workspace-write: the --root directory is writable" 0 \
  "writing beneath the root is allowed" \
  "$launcher" --mode workspace-write --root "$workspace" -- \
  sh -c 'echo hello >"$1/note" && cat "$1/note"' sh "$workspace"

# shellcheck disable=SC2016
step "The system-call filter: no network sockets, only AF_UNIX ones" 1 \
  "creating an AF_INET socket was refused by the seccomp filter (EPERM)" \
  "$launcher" --mode read-only -- \
  perl -MSocket -e 'socket(my $s, AF_INET, SOCK_STREAM, 0) or die "socket: $!\n"'

step "The launcher's own statuses: 127 when the command does not exist" 127 \
  "127 is the launcher's answer (command not found); nothing ran" \
  "$launcher" --mode read-only -- no-such-command

echo
if [ "$surprises" -ne 0 ]; then
  echo "${bold}$surprises step(s) did not end as described above${plain}"
  exit 1
fi
echo "Every step ended as described. More: man/quorlix-linux-sandbox.1.scd, docs/callers.md."
