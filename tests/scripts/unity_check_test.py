"""scripts/unity-check on a project of two sources, the second borrowing the first's include."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "unity-check"
FIXTURE = ROOT / "tests" / "fixtures" / "unity_check"


def run_check(*args):
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, TMPDIR=scratch)
        return subprocess.run([str(SCRIPT), "-j", "2", "--source", str(FIXTURE), *args], env=env,
                              capture_output=True, text=True, check=False)


class UnityCheck(unittest.TestCase):
    def test_a_source_that_borrows_an_include_fails_the_include_check(self):
        done = run_check("--only", "includes")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("borrows_an_include.cpp", done.stdout)
        self.assertIn("line_count", done.stdout)
        self.assertNotIn("counts_lines.cpp", done.stdout)

    def test_one_batch_hides_it(self):
        # The clash check's one batch puts counts_lines.cpp first: the fault shows only on its own.
        done = run_check("--only", "clashes")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("no clashes", done.stdout)

    def test_both_checks_run_by_default_and_the_failure_is_the_whole_answer(self):
        done = run_check()
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("no clashes", done.stdout)
        self.assertIn("does not compile on its own", done.stdout)


if __name__ == "__main__":
    unittest.main()
