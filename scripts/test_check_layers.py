"""Self-test of check-layers.py: the real tree passes, and a small tree with one
wrong include fails naming it."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check-layers.py")


def run(root=None):
    args = [sys.executable, SCRIPT] + ([root] if root else [])
    return subprocess.run(args, capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_the_source_tree_keeps_the_layers(self):
        r = run()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_trees(self):
        good = {
            "foundation/a.h": '#include <vector>\n#include "foundation/b.h"\n',
            "registry/r.cpp": '#include "foundation/a.h"\n',
            "install/i.cpp": '#include "registration/s.h"\n#include "media/m.h"\n',
            "app/main.cpp": '#include "install/i.h"\n#include "updates/u.h"\n',
        }
        cases = [
            ("lower layers only", {}, None),
            ("an include pointing up", {"foundation/u.cpp": '#include "registry/r.h"\n'},
             'foundation/u.cpp:1: foundation may not include "registry/r.h"'),
            ("a folder of the same level", {"custompkg/c.cpp": '\n#include "pkgconfig/p.h"\n'},
             'custompkg/c.cpp:2: custompkg may not include "pkgconfig/p.h"'),
            ("the install flow using updates", {"install/u.cpp": '#include "updates/u.h"\n'},
             'install/u.cpp:1: install may not include "updates/u.h"'),
            ("a bare include", {"media/m.cpp": '#include "m.h"\n'}, '"m.h" does not name its folder'),
            ("a relative include", {"media/m.cpp": '#include "../install/i.h"\n'}, "does not name its folder"),
            ("a folder without a layer", {"misc/x.cpp": "\n"}, "misc/: a folder without a layer"),
        ]
        for name, extra, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in {**good, **extra}.items():
                    os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                    with open(os.path.join(root, rel), "w") as f:
                        f.write(text)
                r = run(root)
                if expected is None:
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                else:
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertIn(expected, r.stdout)
                    self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)


if __name__ == "__main__":
    unittest.main()
