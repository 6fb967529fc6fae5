#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# venv_test.sh SOURCE PYTHON [ARG...]: installs the client from a copy of the
# source tree with pip into a fresh venv made by PYTHON (offline: Debian's
# setuptools and wheel, through the system site packages), checks that the
# venv's own copy is the one imported, then runs the client's cases with the
# venv's interpreter and no PYTHONPATH, passing ARGs on.
set -eu
source=$1 python=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir -p "$scratch/src/docs"
cp -R "$source/pyproject.toml" "$source/LICENSE" "$source/python" "$scratch/src/"
cp "$source/docs/callers.md" "$scratch/src/docs/"
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/python" -m pip install --quiet --no-index --no-build-isolation \
  --disable-pip-version-check "$scratch/src"
rm -rf "$scratch/src"
cd "$scratch"
env -u PYTHONPATH "$scratch/venv/bin/python" - "$scratch/venv/" <<'CHECK'
import sys, quorlix_linux_sandbox as s
assert s.__file__.startswith(sys.argv[1]), s.__file__
import importlib.resources
assert importlib.resources.files(s).joinpath("py.typed").is_file()
CHECK
exec env -u PYTHONPATH "$scratch/venv/bin/python" "$source/tests/client/client_test.py" "$@"
