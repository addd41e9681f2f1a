"""The benchmark page's command: counts, verdicts, runs read back, stale rows and the page read back."""
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "bench-page"


def load_command():
    loader = importlib.machinery.SourceFileLoader("bench_page", str(SCRIPT))
    found = importlib.util.spec_from_loader("bench_page", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


bp = load_command()

# A page as people write it: a counts table (stale on purpose), an area with a measured row and
# hand rows, and a table that is prose (no verdict column).
PAGE = """# Benchmarks

Counts:

| area | met | not met | open | no target |
|---|---|---|---|---|
| [the store](#the-store-store_bench) | 9 | 9 | 9 | 9 |
| all | 9 | 9 | 9 | 9 |

| variable | what |
|---|---|
| `BENCH_DIR` | the stores' folder |

## The store (`store_bench`)

Text about the store.

| case | figure | measured | target | met |
|---|---|---|---|---|
| `BM_InsertRowsWithOutbox/20000` (one transaction) | 24,300 rows/s | 2026-12-17, 8 cores | at least 20,000 rows/s | met |
| `BM_GetRowByIdOfMillion` | 14 µs | 2026-12-17 | - | - |
| `page/{first,month,search}` | 1 / 2 / 3 ms | 2026-12-17 | 50 ms | not met: 1 of the 3 |
| `page/sorted/{a,b}/at_{0,5000}` (4), `other/sorted/x` (2) | 4 ms | 2026-12-17 | 50 ms | open |

Closing words.
"""

RATE_ROW = {"program": "store_bench", "case": "BM_InsertRowsWithOutbox/20000", "figure": "items_per_second",
            "unit": "rows/s", "target": {"at_least": 20000}, "sources": ["core/store"]}


def git(root, *args):
    subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True)


class Repo:
    """A scratch repository laid out as the project's, the command pointed at it."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        git(self.root, "init", "-q")
        git(self.root, "config", "user.email", "t@example.invalid")
        git(self.root, "config", "user.name", "t")
        (self.root / "core" / "store").mkdir(parents=True)
        (self.root / "core" / "store" / "rows.cpp").write_text("one\n")
        (self.root / "bench").mkdir()
        (self.root / "bench" / "README.md").write_text(PAGE)
        self.commit("first")
        self.saved = {k: getattr(bp, k) for k in ("ROOT", "PAGE", "PROSE", "ROWS", "RESULTS")}
        bp.ROOT = self.root
        bp.PAGE = self.root / "bench" / "README.md"
        bp.PROSE = self.root / "bench" / "page" / "prose.md"
        bp.ROWS = self.root / "bench" / "page" / "rows.json"
        bp.RESULTS = self.root / "bench" / "results"

    def commit(self, message):
        git(self.root, "add", "-A")
        git(self.root, "commit", "-q", "-m", message)
        return subprocess.run(["git", "-C", str(self.root), "rev-parse", "HEAD"], check=True,
                              capture_output=True, text=True).stdout.strip()

    def close(self):
        for k, v in self.saved.items():
            setattr(bp, k, v)
        self.dir.cleanup()

    def declare(self, bench):
        areas = bp.read_rows()
        areas[0]["rows"][0]["bench"] = bench
        bp.write_rows(areas)

    def result(self, commit, rate):
        bp.RESULTS.mkdir(parents=True, exist_ok=True)
        run = {"commit": commit, "dirty": False, "date": "2027-01-02T10:00:00Z", "cores": "0-3",
               "machine_cores": 15, "load": "3-5"}
        case = {"real_time": 1.0, "cpu_time": 1.0, "repetitions": 5, "counters": {"items_per_second": rate},
                "run": "r1"}
        (bp.RESULTS / "store_bench.json").write_text(json.dumps(
            {"program": "store_bench", "runs": {"r1": run}, "cases": {"BM_InsertRowsWithOutbox/20000": case}}))

    def page(self):
        bp.cmd_write(type("A", (), {"check": False})())
        return bp.PAGE.read_text()


def row_of(page, start):
    return next(bp.cells_of(l) for l in page.split("\n") if l.startswith("| " + start))


def counts_of(page, area):
    return bp.cells_of(next(l for l in page.split("\n") if l.startswith(f"| [{area}]") or l.startswith(f"| {area} |")))[1:]


class VerdictsAndCases(unittest.TestCase):
    def test_a_verdict_counts_by_its_first_words(self):
        cases = [
            ("met", 1, [1, 0, 0, 0]),
            ("met (against the documents alone 1.86, not met)", 1, [1, 0, 0, 0]),
            ("not met at this load", 1, [0, 1, 0, 0]),
            ("not met: 1 of the 3, the lock held", 3, [2, 1, 0, 0]),
            ("met: 36 of 36 (the run before 34 of 36)", 1, [36, 0, 0, 0]),
            ("open (not measured in that run)", 2, [0, 0, 2, 0]),
            ("-", 6, [0, 0, 0, 6]),
            ("", 1, [0, 0, 0, 1]),
        ]
        for verdict, n, want in cases:
            with self.subTest(verdict=verdict):
                got = bp.verdict_counts(verdict, n)
                self.assertEqual([got[k] for k in bp.VERDICTS], want)

    def test_a_row_stands_for_the_cases_its_names_spell(self):
        cases = [
            ("`BM_GetRowByIdOfMillion`", 1),
            ("`page/{first,month,search}`", 3),
            ("`page/sorted/{a,b}/at_{0,5000}` (4), `other/sorted/x` (2)", 6),
            ("`sales_by_day/{month,year}` beside `x/{a,b,c}`", 2),
            ("the crash trials' long form", 1),
        ]
        for label, want in cases:
            with self.subTest(label=label):
                self.assertEqual(bp.cases_of(label), want)

    def test_a_target_is_judged_only_where_it_reads_plainly(self):
        cases = [
            ("under 1 s", "", ("time", {"under": 1.0})),
            ("well under 1 ms", "", ("time", {"under": 0.001})),
            ("median under 150 ms", "", ("time", {"under": 0.15})),
            ("under 100 µs", "", ("time", {"under": 100e-6})),
            ("at least 20,000 rows/s", "", ("items_per_second", {"at_least": 20000.0})),
            ("-", "13,500 rows/s", ("items_per_second", {})),
            ("-", "14 µs", ("time", {})),
            ("median under 10 ms, 99th percentile under 40 ms", "", None),
            ("about 1 s", "", None),
        ]
        for target, figure, want in cases:
            with self.subTest(target=target):
                got = bp.target_of(target, figure)
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertEqual(got[0], want[0])
                    for k, v in want[1].items():
                        self.assertAlmostEqual(got[1][k], v)
                    self.assertEqual(set(got[1]), set(want[1]))


class GoogleBenchmarkReports(unittest.TestCase):
    def test_the_median_and_percentile_of_repeated_cases_and_a_single_run(self):
        report = {"benchmarks": [
            {"name": "BM_Ledger/repeats:3_median", "run_name": "BM_Ledger", "run_type": "aggregate",
             "aggregate_name": "median", "repetitions": 3, "real_time": 24.7, "cpu_time": 24.1, "time_unit": "ms"},
            {"name": "BM_Ledger/repeats:3_mean", "run_name": "BM_Ledger", "run_type": "aggregate",
             "aggregate_name": "mean", "repetitions": 3, "real_time": 99.0, "cpu_time": 99.0, "time_unit": "ms"},
            {"name": "BM_Ledger/repeats:3_p99", "run_name": "BM_Ledger", "run_type": "aggregate",
             "aggregate_name": "p99", "repetitions": 3, "real_time": 31.0, "cpu_time": 30.0, "time_unit": "ms"},
            {"name": "BM_Get", "run_name": "BM_Get", "run_type": "iteration", "real_time": 14000.0,
             "cpu_time": 13000.0, "time_unit": "ns", "items_per_second": 5.0, "iterations": 1000},
            # A family's fitted complexity is an aggregate of no case of its own.
            {"name": "BM_Get_BigO", "run_name": "BM_Get", "run_type": "aggregate", "aggregate_name": "BigO",
             "real_time": 1.0, "cpu_time": 1.0, "time_unit": "ns"},
            {"name": "BM_Sheet_BigO", "run_name": "BM_Sheet", "run_type": "aggregate", "aggregate_name": "BigO",
             "real_time": 1.0, "cpu_time": 1.0, "time_unit": "ns"},
        ]}
        cases = bp.google_cases(report)
        self.assertEqual(sorted(cases), ["BM_Get", "BM_Ledger"])
        ledger = cases["BM_Ledger"]
        self.assertAlmostEqual(ledger["real_time"], 0.0247)
        self.assertAlmostEqual(ledger["p99_real_time"], 0.031)
        self.assertEqual(ledger["repetitions"], 3)
        self.assertEqual(bp.figure_of({"figure": "time"}, ledger)[1],
                         "median 24.7 ms wall (24.1 ms CPU), 99th percentile 31.0 ms of 3 runs")
        get = cases["BM_Get"]
        self.assertAlmostEqual(get["real_time"], 14e-6)
        self.assertEqual(get["counters"], {"items_per_second": 5.0})
        self.assertEqual(bp.figure_of({"figure": "time"}, get)[1], "14.0 µs wall (13.0 µs CPU)")


class ThePage(unittest.TestCase):
    def setUp(self):
        self.repo = Repo()
        bp.cmd_import(type("A", (), {"page": None})())

    def tearDown(self):
        self.repo.close()

    def test_the_page_read_back_is_the_page_with_its_counts_worked_out(self):
        page = self.repo.page()
        self.assertEqual(page.split("\n", 1)[1].replace(counts_line(page, "the store"), "").replace(counts_line(page, "all"), ""),
                         PAGE.replace(counts_line(PAGE, "the store"), "").replace(counts_line(PAGE, "all"), ""))
        # met 1 + 2 of the 3; not met 1; open 6; no target 1
        self.assertEqual(counts_of(page, "the store"), ["3", "1", "6", "1"])
        self.assertEqual(counts_of(page, "all"), ["3", "1", "6", "1"])
        self.assertIn("| `BENCH_DIR` | the stores' folder |", page)

    def test_a_measured_row_takes_its_run_and_the_counts_follow(self):
        commit = self.repo.commit("rows")
        self.repo.declare(RATE_ROW)
        self.repo.result(commit, 13332.4)
        page = self.repo.page()
        row = row_of(page, "`BM_InsertRowsWithOutbox/20000`")
        self.assertEqual(row, ["`BM_InsertRowsWithOutbox/20000` (one transaction)", "median 13,332 rows/s",
                               f"2027-01-02, {commit[:8]}, cores 0-3 of 15, load 3-5", "at least 20,000 rows/s",
                               "not met"])
        self.assertEqual(counts_of(page, "the store"), ["2", "2", "6", "1"])
        self.repo.result(commit, 20000.0)
        self.assertEqual(row_of(self.repo.page(), "`BM_InsertRowsWithOutbox/20000`")[4], "met")

    def test_a_row_whose_sources_changed_since_its_run_says_so(self):
        commit = self.repo.commit("rows")
        self.repo.declare(RATE_ROW)
        self.repo.result(commit, 21000.0)
        (self.repo.root / "bench" / "elsewhere.cpp").write_text("not the row's\n")
        self.repo.commit("elsewhere")
        self.assertNotIn("changed since", row_of(self.repo.page(), "`BM_InsertRowsWithOutbox/20000`")[2])
        (self.repo.root / "core" / "store" / "rows.cpp").write_text("two\n")
        self.repo.commit("the store")
        self.assertTrue(row_of(self.repo.page(), "`BM_InsertRowsWithOutbox/20000`")[2].endswith("; the code changed since"))

    def test_a_page_edited_by_hand_is_read_back_keeping_the_declared_rows(self):
        commit = self.repo.commit("rows")
        self.repo.declare(RATE_ROW)
        self.repo.result(commit, 13332.4)
        page = self.repo.page()
        # Someone else's change to a hand row and to the prose, merged into the written page.
        edited = page.replace("| 14 µs |", "| 12 µs |").replace("Closing words.", "Other words.")
        bp.PAGE.write_text(edited)
        bp.cmd_import(type("A", (), {"page": None})())
        again = self.repo.page()
        self.assertEqual(again, edited)
        self.assertEqual(bp.read_rows()[0]["rows"][0]["bench"], RATE_ROW)

    def test_a_merged_page_keeps_the_figures_others_wrote_in_a_declared_row_never_run_here(self):
        self.repo.declare(RATE_ROW)
        page = self.repo.page()
        merged = page.replace("| 24,300 rows/s | 2026-12-17, 8 cores |", "| 21,000 rows/s | 2027-01-02, 15 cores |")
        bp.PAGE.write_text(merged)
        bp.cmd_import(type("A", (), {"page": None})())
        self.assertEqual(row_of(self.repo.page(), "`BM_InsertRowsWithOutbox/20000`")[1:3],
                         ["21,000 rows/s", "2027-01-02, 15 cores"])
        self.assertEqual(bp.read_rows()[0]["rows"][0]["bench"], RATE_ROW)

    def test_check_fails_on_a_page_that_is_not_what_its_parts_give(self):
        self.repo.page()
        check = type("A", (), {"check": True})()
        self.assertEqual(bp.cmd_write(check), 0)
        bp.PAGE.write_text(bp.PAGE.read_text().replace("| 14 µs |", "| 12 µs |"))
        self.assertEqual(bp.cmd_write(check), 1)


# Stand-ins for the two kinds of program, as scripts in the build's bench folder: one writes a Google
# Benchmark report where --benchmark_out says, the other prints a line per figure.
GOOGLE_PROGRAM = """#!/bin/sh
for a in "$@"; do case "$a" in --benchmark_out=*) out="${a#--benchmark_out=}";; --benchmark_filter=*) f="$a";; esac; done
echo "$f" > "$(dirname "$0")/filter"
cat > "$out" <<REPORT
{"benchmarks": [{"name": "BM_InsertRowsWithOutbox/20000/repeats:5_median", "run_name": "BM_InsertRowsWithOutbox/20000/repeats:5",
  "run_type": "aggregate", "aggregate_name": "median", "repetitions": 5, "real_time": 900.0, "cpu_time": 800.0,
  "time_unit": "ms", "items_per_second": $RATE}]}
REPORT
"""
LINE_PROGRAM = """#!/bin/sh
echo "warming up"
echo "commit_sale, every trigger on: CPU 6.52 ms, wall 9.10 ms"
"""


class TheRun(unittest.TestCase):
    def setUp(self):
        self.repo = Repo()
        bp.cmd_import(type("A", (), {"page": None})())
        self.build = self.repo.root / "build"
        (self.build / "bench").mkdir(parents=True)
        for name, text in (("store_bench", GOOGLE_PROGRAM), ("commit_parts", LINE_PROGRAM)):
            (self.build / "bench" / name).write_text(text)
            (self.build / "bench" / name).chmod(0o755)
        areas = bp.read_rows()
        areas[0]["rows"][0]["bench"] = RATE_ROW
        areas[0]["rows"][1]["bench"] = {"program": "commit_parts", "case": "every trigger", "figure": "line",
                                        "pattern": r"every trigger on: CPU ([\d.]+) ms", "unit": "ms CPU",
                                        "target": {"under": 2}}
        bp.write_rows(areas)
        self.commit = self.repo.commit("rows")

    def tearDown(self):
        self.repo.close()

    def run_page(self, *what, rate="13332.4"):
        os.environ["RATE"] = rate
        args = type("A", (), {"build": str(self.build), "cores": "0", "timeout": 30, "what": list(what)})()
        self.assertEqual(bp.cmd_run(args), 0)
        return bp.PAGE.read_text()

    def test_a_run_keeps_each_case_with_its_run_and_a_later_run_of_one_program_keeps_the_others(self):
        page = self.run_page("all")
        rate = row_of(page, "`BM_InsertRowsWithOutbox/20000`")
        self.assertEqual((rate[1], rate[4]), ("median 13,332 rows/s", "not met"))
        line = row_of(page, "`BM_GetRowByIdOfMillion`")
        self.assertEqual((line[1], line[4]), ("6.52 ms CPU", "not met"))
        # Only the row's case was asked of the program, whatever settings its name gets.
        self.assertIn("^(BM_InsertRowsWithOutbox/20000)(", (self.build / "bench" / "filter").read_text())
        saved = json.loads((bp.RESULTS / "store_bench.json").read_text())
        run = saved["runs"][saved["cases"]["BM_InsertRowsWithOutbox/20000"]["run"]]
        self.assertEqual(run["commit"], self.commit)
        self.assertRegex(run["load"], r"^\d+(-\d+)?$")
        line_run = (bp.RESULTS / "commit_parts.json").read_text()
        # A run of the store's program alone: the other program's row keeps its figure and run.
        page = self.run_page("store_bench", rate="20500")
        rate = row_of(page, "`BM_InsertRowsWithOutbox/20000`")
        self.assertEqual((rate[1], rate[4]), ("median 20,500 rows/s", "met"))
        self.assertEqual((bp.RESULTS / "commit_parts.json").read_text(), line_run)
        self.assertEqual(row_of(page, "`BM_GetRowByIdOfMillion`")[1], "6.52 ms CPU")

    def test_an_area_or_program_that_is_not_one_is_refused(self):
        with self.assertRaises(SystemExit):
            self.run_page("no_such_program")

    def test_a_program_that_fails_leaves_its_rows_as_they_were(self):
        (self.build / "bench" / "commit_parts").write_text("#!/bin/sh\nexit 3\n")
        page = self.run_page("all")
        self.assertEqual(row_of(page, "`BM_GetRowByIdOfMillion`")[1], "14 µs")
        self.assertFalse((bp.RESULTS / "commit_parts.json").exists())
        self.assertEqual(row_of(page, "`BM_InsertRowsWithOutbox/20000`")[1], "median 13,332 rows/s")


def counts_line(page, area):
    return next(l for l in page.split("\n") if l.startswith(f"| [{area}]") or l.startswith(f"| {area} |"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
