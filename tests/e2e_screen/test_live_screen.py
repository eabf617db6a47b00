#!/usr/bin/python3
"""The screen on a real terminal (tmux) while a long backup runs and after it: the month
notice goes after its second, each path appears as its table's archiving begins, a large
table shows a percentage, and the last screen is the one the program always left, kept
in place when it ends. A planted file name cannot recolour the screen.

ZIPKOPIA_UPDATE_FIXTURES=1 writes the last screen into the fixture instead of comparing;
read the new fixture before committing it."""

import os
import re
import time
import unittest

import screen_cells
import zipkopia_e2e as e2e

HERE = os.path.dirname(os.path.abspath(__file__))
LAST_SCREEN = os.path.join(HERE, "fixtures", "long_run_last_screen.txt")
BIG_MB = 48  # several seconds of archiving on the project's machine
PATH_ROW = re.compile(r"^(\S+\.DBF)$", re.IGNORECASE)


def listing(folder, mask):
    """The tables a set takes from a folder, in the order the file system lists them (the
    order the program archives and shows them in)."""
    names = [n for n in os.listdir(folder)
             if not n.startswith(".") and os.path.isfile(os.path.join(folder, n))
             and re.fullmatch(mask, n, re.IGNORECASE)]
    return names


def expected_paths(data):
    """The path lines of an unattended run with TORVANK.TXT, in the program's order."""
    paths = ["24\\11\\" + n for n in listing(data.file("24/11"), r".*\.dbf")]
    paths += ["FV_ZAM\\" + n for n in listing(data.file("FV_ZAM"), r"dow.*\.dbf")]
    paths += ["POJEMNIK\\" + n for n in listing(data.file("POJEMNIK"), r".*\.dbf")]
    paths += [n for n in listing(data.path, r".*\.dbf")
              if re.match(r"(NOR|WYR|FIRMA)\.DBF", n, re.IGNORECASE)]
    return paths


def in_listing_order(cells, paths):
    """The fixture's screen with its path rows put in the order this file system lists the
    tables: the rows are the same, only their order is the file system's."""
    rows = {"".join(ch for ch, _ in row).rstrip(): row for row in cells}
    first = next(r for r, row in enumerate(cells)
                 if PATH_ROW.match("".join(ch for ch, _ in row).rstrip()))
    missing = [p for p in paths if p not in rows]
    if missing:
        raise AssertionError(f"the fixture has no row for {missing}")
    out = [list(row) for row in cells]
    for i, path in enumerate(paths):
        out[first + i] = rows[path]
    return out


class LiveScreen(unittest.TestCase):
    def data(self, *gen_args, markers=""):
        data = e2e.DataDir(months="24/10,24/11", markers=markers, extra_args=gen_args)
        self.addCleanup(data.cleanup)
        return data

    def start(self, data, args, env=None):
        env = env or e2e.run_env(data, today="2024-12-03 09:15:00")
        t = e2e.Tmux(e2e.program(), args, cwd=data.path, env=env, hold=True)
        self.addCleanup(t.close)
        return t

    def test_a_long_run_shows_its_work_as_it_goes(self):
        data = self.data("--big-mb", str(BIG_MB), markers="TORVANK.TXT")
        before = set(os.listdir(data.path))

        def written():  # what the run has written into the data directory so far
            total = 0
            for name in set(os.listdir(data.path)) - before:
                try:
                    total += os.path.getsize(data.file(name))
                except OSError:
                    pass  # renamed meanwhile
            return total

        t = self.start(data, ["11.24"])
        samples = []  # (seconds, screen rows, bytes written, ended)
        start = time.monotonic()
        while True:
            ended = t.exited() is not None
            samples.append((time.monotonic() - start, t.screen(), written(), ended))
            if ended:
                break
            if time.monotonic() - start > 300:
                self.fail("the run did not end:\n" + t.text())
            time.sleep(0.05)
        self.assertEqual(0, t.exited())
        final_bytes = samples[-1][2]
        shown = "\n\n".join(f"{s:.2f}s {n} bytes:\n" + "\n".join(rows)
                            for s, rows, n, _ in samples[::10])

        # The month notice: up for about a second, and gone while the archiving goes on.
        def notice(rows):
            return len(rows) > 17 and "24\\11" in rows[17] and "\u2551" in rows[17]
        on = next(i for i, s in enumerate(samples) if notice(s[1]))
        off = next(i for i, s in enumerate(samples) if i > on and not notice(s[1]))
        self.assertLess(samples[off][0] - samples[on][0], 3.0, shown)
        self.assertFalse(samples[off][3], "gone only when the run had ended")
        self.assertLess(samples[off][2], final_bytes, "gone only after the archiving:\n" + shown)

        # The large table's line comes as its archiving begins, with a percentage meanwhile.
        big = "24\\11\\ksiega.dbf"
        first = next(s for s in samples if any(row.startswith(big) for row in s[1]))
        self.assertLess(first[2], final_bytes, "the line came only after the work:\n" + shown)
        self.assertFalse(first[3])
        percents = [row for s in samples for row in s[1] if re.fullmatch(
            re.escape(big) + r" +\d{1,3}%", row)]
        self.assertTrue(percents, "no percentage on the large table's line:\n" + shown)
        for row in percents:
            self.assertLessEqual(len(row), 80)

        # The last screen: as the program always left it, cell for cell, and where it was.
        got = screen_cells.cells_of_capture(t.capture(colours=True))
        if os.environ.get("ZIPKOPIA_UPDATE_FIXTURES") == "1":
            with open(LAST_SCREEN, encoding="utf-8") as f:
                comments = [line for line in f if line.startswith("#")]
            with open(LAST_SCREEN, "w", encoding="utf-8") as f:
                f.write("".join(comments) + screen_cells.fixture_text(got, t.cursor()))
            return
        want, cursor = screen_cells.read_fixture(LAST_SCREEN)
        want = in_listing_order(want, expected_paths(data))
        diff = screen_cells.differences(got, want)
        self.assertEqual([], diff, screen_cells.fixture_text(got))
        self.assertEqual(0, t.scrolled_off(), "the screen scrolled")
        self.assertEqual(cursor, t.cursor())

    def test_a_planted_name_cannot_recolour_the_screen(self):
        data = self.data()
        planted = "a\x1b[31mb\nc.dbf"
        with open(data.file("24/11/" + planted), "wb") as f:
            f.write(b"planted")
        t = self.start(data, ["11.24"])
        self.assertEqual(0, t.wait_exit(120), t.text())
        shown = "24\\11\\a?[31mb?c.dbf"
        rows = t.capture()
        self.assertIn(shown, rows, t.text())
        cells = screen_cells.cells_of_capture(t.capture(colours=True))
        colours = {attr for row in cells for ch, attr in row}
        self.assertEqual({0x07}, colours, "only the normal colours on the screen")

        result = e2e.run_plain(["11.24"], data, e2e.run_env(data, today="2024-12-03 09:15:00"))
        self.assertEqual(0, result.returncode)
        lines = result.stdout.split(b"\n")
        self.assertIn(shown.encode(), lines)
        self.assertNotIn(b"\x1b", result.stdout)

    def test_the_last_screen_stays_where_it_was(self):
        data = self.data()
        t = self.start(data, ["05.24"])  # no such month: the BRAK BAZ window, and the end
        self.assertEqual(0, t.wait_exit(60), t.text())
        rows = t.capture()
        self.assertIn("BRAK BAZ 24\\05", rows[17], t.text())
        self.assertTrue(rows[15].strip().startswith("\u2554"), t.text())
        self.assertTrue(rows[19].strip().startswith("\u255a"), t.text())
        self.assertEqual(0, t.scrolled_off(), "the screen scrolled")
        self.assertEqual((24, 0), t.cursor())


if __name__ == "__main__":
    unittest.main()
