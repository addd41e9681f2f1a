"""scripts/room-arrows on a small git repository of its own: the count, and the ratchet both ways."""
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "room-arrows"

LAYERS = """# Layers

```layers
lists
kept
store
```

```arrows running back up
{listed}```
"""


class RoomArrows(unittest.TestCase):
    def repo(self, files, listed=""):
        root = Path(self.scratch.name)
        for path, text in {**files, "docs/layers.md": LAYERS.format(listed=listed)}.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        subprocess.run(["git", "init", "-q", str(root)], check=True)
        subprocess.run(["git", "-C", str(root), "add", "."], check=True)
        return root

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.scratch.cleanup()

    def run_on(self, root):
        return subprocess.run([str(SCRIPT), "--source", str(root)], capture_output=True, text=True, check=False)

    # kept -> store runs down; store -> kept and kept -> lists run back up.
    FILES = {
        "core/kept/figure.cpp": '#include "core/store/store.hpp"\n#include "core/lists/pages.hpp"\n',
        "core/store/store.cpp": '#include "core/store/store.hpp"\n#include "core/kept/figure.hpp"\n',
        "core/lists/pages.cpp": '#include "core/kept/figure.hpp"\n#include "core/store/store.hpp"\n',
    }

    def test_a_new_arrow_running_back_up_fails_and_is_named(self):
        done = self.run_on(self.repo(self.FILES, listed="kept -> lists\n"))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("store -> kept (new), 1 files: core/store/store.cpp", done.stdout)
        self.assertIn("arrows running back up: 2 of 5", done.stdout)

    def test_the_listed_ones_pass(self):
        done = self.run_on(self.repo(self.FILES, listed="kept -> lists\nstore -> kept\n"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("arrows running back up: 2 of 5", done.stdout)

    def test_a_listed_arrow_that_is_gone_must_be_struck(self):
        files = dict(self.FILES, **{"core/kept/figure.cpp": '#include "core/store/store.hpp"\n'})
        done = self.run_on(self.repo(files, listed="kept -> lists\nstore -> kept\n"))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("kept -> lists no longer runs back up", done.stdout)
        self.assertIn("arrows running back up: 1 of 4", done.stdout)

    def test_a_room_on_no_level_fails(self):
        files = dict(self.FILES, **{"core/till/till.cpp": '#include "core/store/store.hpp"\n'})
        done = self.run_on(self.repo(files, listed="kept -> lists\nstore -> kept\n"))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("the room till stands on no level", done.stdout)

    def test_an_untracked_file_is_not_counted(self):
        root = self.repo(self.FILES, listed="kept -> lists\nstore -> kept\n")
        (root / "core/store/stray.cpp").write_text('#include "core/lists/pages.hpp"\n')
        done = self.run_on(root)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
