#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What the matrices share: reading the check programs' lines, running the
rows and ending the run, on rows and outcomes made here."""

import contextlib
import io
import sys
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path
from types import SimpleNamespace

sys.path.insert(0, str(Path(__file__).resolve().parent))
import matrix  # noqa: E402


@dataclass
class Row:
    name: str


MATRIX = matrix.Matrix(name="test matrix", source="matrix_test.py", title="Rows",
                       intro=["Each row is made by the test."], table_file="rows.md",
                       label=lambda o: o.row.name,
                       row_line=lambda o, verdict: f"{o.row.name}: {verdict}")


class ReadingTheLines(unittest.TestCase):
    def test_check_lines_and_markers(self):
        checks = {}
        cases = [
            ("a whole check", "check\tTCP bind\tEACCES\tout=x", True, None),
            ("a check line cut short", "check\tUDP send\tEACCES", True, None),
            ("another tag", "baseline\tfork\tALLOWED\tout=y", False, None),
            ("a word that only begins like a tag", "checks\ta\tb\tc", False, None),
            ("a marker after the firmware's output", "\x1b[2Jqls-guest begin", False,
             ("begin", "")),
            ("a marker with its rest", "qls-guest checks status 0", False,
             ("checks", "status 0")),
        ]
        for name, line, is_check, found in cases:
            with self.subTest(name):
                self.assertEqual(matrix.read_check(line, checks), is_check)
                self.assertEqual(matrix.marker(line, "qls-guest"), found)
        self.assertEqual(checks, {"TCP bind": ("EACCES", "out=x")})
        self.assertIsNone(matrix.marker("output qls-container end", "^qls-container"))
        self.assertEqual(matrix.missing_marker({"begin"}), "end")
        self.assertEqual(matrix.missing_marker({"end", "begin"}), None)


class RunningTheRows(unittest.TestCase):
    def test_an_error_of_a_row_fails_that_row_alone(self):
        def step(outcome):
            if outcome.row.name == "broken":
                raise matrix.MatrixError("the runtime could not be started")
            outcome.checks["ran"] = ("yes", "")
        for workers in (1, 3):
            with self.subTest(workers=workers):
                outcomes = [matrix.Outcome(Row(n)) for n in ("first", "broken", "last")]
                matrix.run_rows(outcomes, step, workers)
                self.assertEqual([o.failures for o in outcomes],
                                 [[], ["the runtime could not be started"], []])
                self.assertEqual([bool(o.checks) for o in outcomes], [True, False, True])

    def test_a_fault_of_the_matrix_itself_is_no_row_failure(self):
        def step(outcome):
            raise KeyError("a row the matrix does not know")
        with self.assertRaises(KeyError):
            matrix.run_rows([matrix.Outcome(Row("any"))], step)


class EndingTheRun(unittest.TestCase):
    def concluded(self, failures, expect_failure=None):
        outcomes = [matrix.Outcome(Row(name), failures=list(f)) for name, f in failures.items()]
        with tempfile.TemporaryDirectory() as work:
            args = SimpleNamespace(work=Path(work), docs=Path(work) / "docs.md",
                                   expect_failure=expect_failure)
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = matrix.conclude(MATRIX, args, outcomes, "| table |", 0.0)
            self.assertEqual((Path(work) / "rows.md").read_text(), "| table |\n")
            return status, out.getvalue(), err.getvalue(), args.docs.read_text()

    def test_the_status_says_whether_every_row_went_as_asked(self):
        cases = [
            ("every row passed", {"a": [], "b": []}, None, 0),
            ("a row failed", {"a": [], "b": ["check 'fork': EPERM"]}, None, 1),
            ("every row failed for the cause asked", {"a": ["x: where the host gives y"],
                                                      "b": ["z", "where the host gives"]},
             "where the host gives", 0),
            ("a row failed for another cause", {"a": ["where the host gives y"], "b": ["panic"]},
             "where the host gives", 1),
            ("a row passed where all must fail", {"a": ["where the host gives y"], "b": []},
             "where the host gives", 1),
        ]
        for name, failures, expect, status in cases:
            with self.subTest(name):
                self.assertEqual(self.concluded(failures, expect)[0], status)

    def test_what_it_says_and_writes(self):
        status, out, err, docs = self.concluded({"a": [], "b": ["panic"]}, "where the host")
        self.assertEqual(status, 1)
        self.assertEqual(out.splitlines()[:3], ["a: passed", "b: FAILED", "  b: panic"])
        self.assertEqual(err, "a: no failure holds 'where the host'\n"
                              "b: no failure holds 'where the host'\n")
        self.assertEqual(docs, "<!-- SPDX-License-Identifier: Apache-2.0 -->\n"
                               "<!-- Written by matrix_test.py; not edited by hand. -->\n"
                               "# Rows\n\nEach row is made by the test.\n\n| table |\n\n"
                               "Failures of the last run:\n\n- b: panic\n")


if __name__ == "__main__":
    unittest.main()
