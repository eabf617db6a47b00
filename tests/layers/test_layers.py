#!/usr/bin/env python3
"""Which folder of src/ may include which: the modules depend on each other in one
direction only. A source file that includes a header of a folder it may not use, or a
folder under src/ that the map does not know, fails this test."""
import os
import re
import sys
import tempfile
import unittest

# Each folder and the folders whose headers it may include besides its own.
ALLOWED = {
    "platform": set(),
    "common": {"platform"},
    "console": {"platform", "common"},
    "archive": {"platform", "common"},
    "store": {"platform", "common"},
    "settings": {"platform", "common", "console"},
    "delivery": {"platform", "common", "console"},
    "run": {"platform", "common", "console", "archive", "store", "settings", "delivery"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.MULTILINE)
SOURCE = (".cpp", ".h", ".c", ".hpp")


def faults(src):
    """The broken rules under the folder src, one line each."""
    found = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in ALLOWED:
            found.append(f"src/{folder}: a folder the map of modules does not know")
            continue
        for root, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for used in INCLUDE.findall(text):
                    if used != folder and used not in ALLOWED[folder]:
                        found.append(f"{os.path.relpath(path, os.path.dirname(src))}: "
                                     f"includes {used}/, which {folder}/ may not use")
    return found


class Layers(unittest.TestCase):
    def test_the_sources_keep_the_direction(self):
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
        self.assertEqual(faults(os.path.normpath(src)), [])

    def test_a_wrong_include_and_an_unknown_folder_are_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            for folder, text in {
                "archive": '#include "archive/zip_pm.h"\n#include "settings/dbf_format.h"\n',
                "common": '#include "platform/platform.h"\n',
                "gadgets": "",
            }.items():
                os.makedirs(os.path.join(src, folder))
                with open(os.path.join(src, folder, "a.cpp"), "w") as f:
                    f.write(text)
            self.assertEqual(faults(src), [
                "src/archive/a.cpp: includes settings/, which archive/ may not use",
                "src/gadgets: a folder the map of modules does not know",
            ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
