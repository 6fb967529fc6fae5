# SPDX-License-Identifier: Apache-2.0
"""What the matrices share (the kernel matrix, tests/kernels/run_matrix.py,
and the container matrix, tests/containers/run_containers.py).

A matrix runs the same check programs in each of its rows (a booted guest, a
container), reads the lines they print, judges them against what this
machine gives, and writes a report of the run. A matrix gives its table of
rows, how one row is run and judged, and a `Matrix` that names it and its
report; this module reads the check lines and the markers, words the
failures the matrices share, runs the rows and ends the run.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional


class MatrixError(Exception):
    pass


# What a row's run may raise that fails the row alone, with its text.
ROW_ERRORS = (MatrixError, OSError, subprocess.SubprocessError)


@dataclass
class Outcome:
    row: object
    seconds: float = 0.0
    checks: dict = field(default_factory=dict)  # name -> (short, detail)
    failures: list = field(default_factory=list)


@dataclass
class Matrix:
    name: str  # "kernel matrix": how its messages begin
    source: str  # the program and the ctest label that write its report
    title: str  # the heading of its report
    intro: list  # the report's lines before the table
    table_file: str  # the table's own file in the work folder
    label: Callable  # a row's name in messages, from its outcome
    # A row's line at the end of the run, from its outcome and its verdict
    # ("passed" or "FAILED").
    row_line: Callable

    def refuse(self, error) -> int:
        """A run that cannot even begin: no row is run."""
        print(f"{self.name}: {error}", file=sys.stderr)
        return 1


# ---------------------------------------------------------------------------
# The guest build's programs.

def find_program(build: Path, name: str) -> Path:
    found = [p for p in build.rglob(name) if p.is_file() and os.access(p, os.X_OK)
             and "CMakeFiles" not in p.parts]
    if len(found) != 1:
        raise MatrixError(f"the guest build has {len(found)} programs named {name}")
    return found[0]


def helper_programs(build: Path) -> list:
    """Every program of the guest build that is not a GoogleTest program:
    the launcher and the tools that the tests run, wherever they are."""
    helpers = []
    for path in sorted(build.rglob("*")):
        if ("CMakeFiles" in path.parts or not path.is_file() or not os.access(path, os.X_OK)
                or path.suffix):
            continue
        data = path.read_bytes()
        if data[:4] == b"\x7fELF" and b"gtest_list_tests" not in data:
            helpers.append(path)
    return helpers


def add_arguments(parser, guest_build_help: str, work_help: str):
    """The options every matrix takes."""
    parser.add_argument("--guest-build", type=Path, required=True, help=guest_build_help)
    parser.add_argument("--cache", type=Path, default=Path(os.environ.get(
        "XDG_CACHE_HOME", Path.home() / ".cache")) / "quorlix-linux-sandbox" / "kernels")
    parser.add_argument("--work", type=Path, required=True, help=work_help)
    parser.add_argument("--docs", type=Path, help="also write the report here")
    parser.add_argument("--rows", help="comma-separated row names (default: all)")
    parser.add_argument("--expect-failure", metavar="TEXT",
                        help="pass only when every row fails with a cause that holds TEXT")


# ---------------------------------------------------------------------------
# Reading what the check programs print.

def read_check(line: str, checks: dict, tag: str = "check") -> bool:
    """Whether `line` is one of kernel_checks' lines under `tag`
    (TAG<TAB>NAME<TAB>SHORT<TAB>DETAIL); a whole one goes into `checks`."""
    parts = line.split("\t")
    if parts[0] != tag or len(parts) == 1:
        return False
    if len(parts) == 4:
        checks[parts[1]] = (parts[2], parts[3])
    return True


def read_checks(text: str) -> dict:
    checks = {}
    for line in text.splitlines():
        read_check(line, checks)
    return checks


def marker(line: str, prefix: str) -> Optional[tuple]:
    """The word and the rest of a marker ("PREFIX WORD REST"), which may
    stand after other output on its line; a `prefix` that begins with ^
    holds it to the line's start."""
    found = re.search(rf"{prefix} (\w+) ?(.*)$", line)
    return found.groups() if found else None


def missing_marker(seen: set) -> Optional[str]:
    """The first of the markers that frame a whole run that never came."""
    return next((word for word in ("begin", "end") if word not in seen), None)


# ---------------------------------------------------------------------------
# Judging: the failures the matrices word alike.

def no_result(name: str) -> str:
    return f"check {name!r}: no result"


def differs(name: str, got: tuple, where: str, short: str, detail: Optional[str] = None) -> str:
    """A check that gave `got` where `where` gives `short` (and `detail`)."""
    wanted = short if detail is None else f"{short} ({detail})"
    return f"check {name!r}: {got[0]} ({got[1]}), where {where} gives {wanted}"


def checks_ended(status: str) -> str:
    """The failure of a run of the check programs that ended with `status`
    ("status N", not 0)."""
    return "the kernel checks ended with " + status


# ---------------------------------------------------------------------------
# The run loop and its end.

def run_rows(outcomes: list, step: Callable, workers: int = 1):
    """step(outcome) for each row, `workers` at a time; an error of the
    row's own becomes one of its failures, and the other rows go on."""
    def guarded(outcome):
        try:
            step(outcome)
        except ROW_ERRORS as error:
            outcome.failures.append(str(error))
    if workers <= 1:
        for outcome in outcomes:
            guarded(outcome)
        return
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        list(pool.map(guarded, outcomes))


def write_docs(matrix: Matrix, path: Path, table: str, outcomes: list):
    failures = [f"- {o.row.name}: {f}" for o in outcomes for f in o.failures]
    text = [
        "<!-- SPDX-License-Identifier: Apache-2.0 -->",
        f"<!-- Written by {matrix.source}; not edited by hand. -->",
        f"# {matrix.title}",
        "",
        *matrix.intro,
        "",
        table,
        "",
    ]
    if failures:
        text += ["Failures of the last run:", ""] + failures + [""]
    path.write_text("\n".join(text))


def conclude(matrix: Matrix, args, outcomes: list, table: str, start: float) -> int:
    """Writes the table and the report, says how each row went, and gives
    the run's status: 0 when every row passed, or, with --expect-failure,
    when every row failed with a cause that holds its text (a row that
    failed some other way proves nothing about the judging)."""
    (args.work / matrix.table_file).write_text(table + "\n")
    if args.docs:
        write_docs(matrix, args.docs, table, outcomes)
    for o in outcomes:
        print(matrix.row_line(o, "passed" if not o.failures else "FAILED"))
        for failure in o.failures:
            print(f"  {matrix.label(o)}: {failure}")
    print(f"{matrix.name}: {time.monotonic() - start:.1f} s in all")
    if args.expect_failure:
        missed = [o for o in outcomes if not any(args.expect_failure in f for f in o.failures)]
        for o in missed:
            print(f"{matrix.label(o)}: no failure holds {args.expect_failure!r}", file=sys.stderr)
        return 1 if missed else 0
    return 1 if any(o.failures for o in outcomes) else 0
