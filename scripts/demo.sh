#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the release launcher, asks it whether this kernel can confine, and
# runs a command confined in each mode.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target quorlix-linux-sandbox >/dev/null
launcher=build/release/src/main/quorlix-linux-sandbox
workspace=$(mktemp -d)
trap 'rm -rf "$workspace"' EXIT

show() { printf '\n$ %s\n' "$*"; "$@" && status=0 || status=$?; echo "(exit status $status)"; }

show "$launcher" --probe
show "$launcher" --mode read-only -- sh -c 'echo read-only can read: $(head -c 20 /etc/os-release); touch /tmp/demo-denied'
show "$launcher" --mode workspace-write --root "$workspace" -- sh -c "echo hello > '$workspace/note' && cat '$workspace/note'"
