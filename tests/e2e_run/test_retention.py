#!/usr/bin/python3
"""Retention end to end: a data directory and a backup folder holding two years of
archives of all four series (made-up stamps), with foreign files, links and names that
only look like archives among them, pruned by the keys of ZIPKOPIA.INI. What must remain
is worked out here from the rules themselves:

  per series (VV, FF, FV_ZAM, POJEMNIK, NORMY), only when tonight's archive of it is whole
  (and, in the backup folder, copied): keep the newest max(keep, 3) archives by the stamp
  in the name, tonight's archive, every archive stamped less than keep_days (14) days
  before tonight, and the newest archive of each of the last `months` months that hold one
  (the month in the main archive's name, else the stamp's month); only regular files whose
  whole name is an archive name with a real date and time, and in the backup folder only
  the copies the data directory's records (ZIPKOPIA.RET) show as its own.

Also: the dry run, a night with a table left out (nothing of that series goes), a month
without backups before tonight (nothing more goes than after an ordinary night), and a
bad key (nothing goes at all)."""

import datetime
import os
import re
import tempfile
import unittest
import zlib

import zipkopia_e2e as e2e

TODAY = "2024-12-03 09:15:00"
SIDE = ("FV_ZAM", "POJEMNIK", "NORMY")
KEYS = ("[retention]\r\ndata_keep = 7\r\ndata_months = 24\r\n"
        "backup_keep = 7\r\nbackup_months = 24\r\n")
NAME = re.compile(r"^(?:(VV|FF)(\d\d)(\d\d)|(FV_ZAM|POJEMNIK|NORMY))_(\d{8})_(\d{4})\.ZIP$")
RUN_FILES = {"ZIPKOPIA.LOG", "ZIPKOPIA.LAST", "ZIPKOPIA.LCK", "ZIPKOPIA.RET",
             "ZIPKOPIA.TAB"}
# Copies another office put in the shared backup folder: never touched, never counted.
THEIRS = ("NORMY_20231015_2130.ZIP", "VV2310_20231016_2130.ZIP", "POJEMNIK_20241130_2130.ZIP")


def write_records(data_dir, folder, names):
    """The data directory's records, showing the copies `names` in `folder` as its own."""
    lines = []
    for name in sorted(names):
        with open(os.path.join(folder, name), "rb") as f:
            body = f.read()
        lines.append(f"copy {len(body)} {zlib.crc32(body):08X} {name}")
    with open(os.path.join(data_dir, "ZIPKOPIA.RET"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in
                        ["zipkopia retention records 1"] + lines + [f"end {len(lines)}"]))


def parse(name):
    """(series, month backed up as (year, month), stamp) of an archive name, or None."""
    m = NAME.match(name)
    if not m:
        return None
    try:
        stamp = datetime.datetime.strptime(m.group(5) + m.group(6), "%Y%m%d%H%M")
    except ValueError:
        return None
    if m.group(1):
        month = int(m.group(3))
        if not 1 <= month <= 12:
            return None
        year = min((c * 100 + int(m.group(2)) for c in range(stamp.year // 100 - 1,
                                                                stamp.year // 100 + 2)),
                   key=lambda y: abs(y - stamp.year))
        return m.group(1), (year, month), stamp
    return m.group(4), (stamp.year, stamp.month), stamp


def expected_removals(folder, keep, months, tonight, days=14, not_ours=()):
    """What the rules remove from a folder, tonight: the names of tonight's whole archives."""
    archives = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        parts = parse(name)
        if parts and os.path.isfile(path) and not os.path.islink(path) and name not in not_ours:
            archives[name] = parts
    now = datetime.datetime.strptime(TODAY, "%Y-%m-%d %H:%M:%S").replace(second=0)
    removed = set()
    for series in {archives[t][0] for t in tonight if t in archives}:
        mine = sorted((n for n in archives if archives[n][0] == series),
                      key=lambda n: (archives[n][2], n), reverse=True)
        kept = set(mine[:max(keep, 3)]) | set(tonight)
        kept |= {n for n in mine if now - archives[n][2] < datetime.timedelta(days=days)}
        newest_of_month = {}
        for n in mine:
            newest_of_month.setdefault(archives[n][1], n)
        for month in sorted(newest_of_month, reverse=True)[:months]:
            kept.add(newest_of_month[month])
        removed |= set(mine) - kept
    return removed


def stamp_text(t):
    return t.strftime("%Y%m%d_%H%M")


def made_up_names(first, last):
    """One archive of each series a night at 21:00 from `first` to `last`. The main archive
    holds the month before until the 5th, as when a month's books are closed late."""
    names = []
    day = first
    while day <= last:
        t = datetime.datetime(day.year, day.month, day.day, 21, 0)
        backed = day.replace(day=1) - datetime.timedelta(days=1) if day.day <= 5 else day
        names.append(f"VV{backed.year % 100:02}{backed.month:02}_{stamp_text(t)}.ZIP")
        names += [f"{s}_{stamp_text(t)}.ZIP" for s in SIDE]
        day += datetime.timedelta(days=1)
    return names


class Retention(unittest.TestCase):
    def setUp(self):
        self.data = e2e.DataDir(months="24/10,24/11", markers="TORVANK.TXT")
        self.addCleanup(self.data.cleanup)
        self.backup = os.path.join(self.data.drive("c"), "ZIP")
        os.makedirs(self.backup)
        self.outside = tempfile.mkdtemp(prefix="zipkopia-outside-", dir=self.data.root)

    def fill(self, last=datetime.date(2024, 12, 2)):
        """Two years of made-up archives in both folders, and the things that must stay."""
        first = datetime.date(2022, 12, 3)
        for folder in (self.data.path, self.backup):
            for name in made_up_names(first, last):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"an old archive")
            # Another series of the main archive, never backed up tonight.
            for day in range(1, 6):
                open(os.path.join(folder, f"FF2301_202302{day:02}_2100.ZIP"), "wb").close()
            # Foreign files and names that only look like ours.
            for name in ("notes.txt", "NORMY_20230101_2100.ZIP.bak", "normy_20230102_2100.zip",
                         "NORMY_20230230_2100.ZIP", "VV2313_20230105_2100.ZIP",
                         "XNORMY_20230103_2100.ZIP", "NORMY_20230104_2100.ZIP.ZIP",
                         "POJEMNIK_2023010_21000.ZIP", "VV2301_20230106_2500.ZIP"):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"not ours")
            # Links with archive names: to a file outside, and to an old archive here.
            target = os.path.join(self.outside, "precious.zip")
            with open(target, "wb") as f:
                f.write(b"outside")
            os.symlink(target, os.path.join(folder, "NORMY_20240915_2200.ZIP"))
            os.symlink(os.path.join(folder, "POJEMNIK_20230301_2100.ZIP"),
                       os.path.join(folder, "POJEMNIK_20230301_2200.ZIP"))
            os.mkdir(os.path.join(folder, "FV_ZAM_20230401_2200.ZIP"))
        # The copies in the backup folder are this data directory's, as its records show,
        # but for the other office's.
        write_records(self.data.path, self.backup,
                      [n for n in os.listdir(self.backup) if parse(n)
                       and os.path.isfile(os.path.join(self.backup, n))
                       and not os.path.islink(os.path.join(self.backup, n))])
        for name in THEIRS:
            with open(os.path.join(self.backup, name), "wb") as f:
                f.write(b"another office's copy")

    def settings(self, text):
        # The made-up archives are no archives inside: the nightly re-check of old copies
        # would rightly find them bad, which is not what these nights are about.
        with open(self.data.file("ZIPKOPIA.INI"), "w", newline="") as f:
            f.write("[recheck]\r\nbudget_mb = off\r\n" + text)

    def listing(self):
        return {folder: set(os.listdir(folder)) for folder in (self.data.path, self.backup)}

    def run_night(self):
        """One unattended run; answers (status, log lines, files before, files after,
        tonight's archive names)."""
        before = self.listing()
        result = e2e.run_plain([], self.data, e2e.run_env(self.data, today=TODAY), timeout=240)
        after = self.listing()
        tonight = sorted(after[self.data.path] - before[self.data.path] - RUN_FILES)
        self.assertEqual(4, len(tonight), tonight)
        with open(self.data.file("ZIPKOPIA.LOG"), encoding="utf-8") as f:
            lines = [line[20:] for line in f.read().splitlines() if line]
        return result.returncode, lines, before, after, tonight

    def expect(self, tonight_data, tonight_backup, keep=7, months=24):
        """Works out the removals from the folders as they stand before the run, with
        tonight's archives put in place as the run will."""
        expected = {}
        for folder, tonight in ((self.data.path, tonight_data), (self.backup, tonight_backup)):
            for name in tonight:
                open(os.path.join(folder, name), "wb").close()
            expected[folder] = expected_removals(
                folder, keep, months, tonight, not_ours=THEIRS if folder == self.backup else ())
            for name in tonight:
                os.remove(os.path.join(folder, name))
        return expected

    def tonight_names(self):
        stamp = "20241203_0915"  # the run starts at TODAY; checked after the run
        return [f"VV2411_{stamp}.ZIP"] + [f"{s}_{stamp}.ZIP" for s in SIDE]

    def assert_gone(self, before, after, expected, lines):
        for folder in (self.data.path, self.backup):
            gone = before[folder] - after[folder]
            self.assertEqual(expected[folder], gone, folder)
            prefix = "" if folder == self.data.path else "C:\\ZIP\\"
            for name in expected[folder]:
                self.assertIn("removed old archive " + prefix + name, lines)
            # The things that are not archives all stay, links as links.
            self.assertTrue(os.path.islink(os.path.join(folder, "NORMY_20240915_2200.ZIP")))
            self.assertTrue(os.path.islink(os.path.join(folder, "POJEMNIK_20230301_2200.ZIP")))
            self.assertTrue(os.path.isdir(os.path.join(folder, "FV_ZAM_20230401_2200.ZIP")))
            for name in ("notes.txt", "normy_20230102_2100.zip", "NORMY_20230230_2100.ZIP",
                         "VV2313_20230105_2100.ZIP", "FF2301_20230201_2100.ZIP"):
                self.assertIn(name, after[folder])
        for name in THEIRS:
            self.assertIn(name, after[self.backup])
        with open(os.path.join(self.outside, "precious.zip"), "rb") as f:
            self.assertEqual(b"outside", f.read())

    def test_two_years_pruned_by_the_default_keys(self):
        self.fill()
        self.settings(KEYS)
        tonight = self.tonight_names()
        expected = self.expect(tonight, tonight)
        status, lines, before, after, made = self.run_night()
        self.assertEqual(sorted(tonight), made, "the run took longer than a minute")
        self.assertEqual(0, status, "\n".join(lines))
        self.assert_gone(before, after, expected, lines)
        # Two years of nights: most go, and what stays is the rule's, series by series.
        for folder in (self.data.path, self.backup):
            left = [n for n in after[folder] if parse(n) and parse(n)[0] == "NORMY"
                    and not os.path.islink(os.path.join(folder, n)) and n not in THEIRS]
            # tonight's, the fourteen nights of the last 14 days (more than the newest
            # seven), and the newest of each of the 22 months before November
            self.assertEqual(1 + 14 + 22, len(left), sorted(left))
        self.assertIn(f"{len(THEIRS)} copies in C:\\ZIP left as not ours: this data directory's "
                      "records do not show them as its own", lines)

    def test_dry_run_removes_nothing(self):
        self.fill()
        self.settings(KEYS + "dry_run = yes\r\n")
        tonight = self.tonight_names()
        expected = self.expect(tonight, tonight)
        status, lines, before, after, _ = self.run_night()
        self.assertEqual(0, status, "\n".join(lines))
        for folder, prefix in ((self.data.path, ""), (self.backup, "C:\\ZIP\\")):
            self.assertEqual(set(), before[folder] - after[folder])
            would = {line[len("would remove " + prefix):] for line in lines
                     if line.startswith("would remove " + prefix)
                     and "\\" not in line[len("would remove " + prefix):]}
            self.assertEqual(expected[folder], would)
            self.assertTrue(expected[folder])
            # Every other archive of a series pruned tonight is named as kept, and why.
            kept = dict(line[len("kept " + prefix):].split(": ", 1) for line in lines
                        if line.startswith("kept " + prefix)
                        and "\\" not in line[len("kept " + prefix):].split(": ")[0])
            series = {parse(name)[0] for name in tonight}
            weighed = {n for n in after[folder] if parse(n) and parse(n)[0] in series
                       and os.path.isfile(os.path.join(folder, n))
                       and not os.path.islink(os.path.join(folder, n)) and n not in THEIRS}
            self.assertEqual(weighed - would, set(kept))
            for name in tonight:
                self.assertTrue(kept[name].startswith("tonight, within 14 days, newest 7"),
                                kept[name])
        self.assertFalse([line for line in lines if line.startswith("removed old archive")])

    def test_a_table_left_out_keeps_its_series(self):
        self.fill()
        self.settings(KEYS)
        # A table of the order documents that is a link: it stays out of tonight's archive.
        os.symlink(self.data.file("FV_ZAM/" + sorted(os.listdir(self.data.file("FV_ZAM")))[0]),
                   self.data.file("FV_ZAM/DOWLINK.DBF"))
        tonight = self.tonight_names()
        whole = [n for n in tonight if not n.startswith("FV_ZAM")]
        expected = self.expect(whole, whole)
        status, lines, before, after, _ = self.run_night()
        self.assertEqual(2, status, "\n".join(lines))
        self.assertTrue([line for line in lines if line.startswith("left out FV_ZAM\\DOWLINK.DBF")])
        self.assert_gone(before, after, expected, lines)
        for folder in (self.data.path, self.backup):
            gone = before[folder] - after[folder]
            self.assertFalse([n for n in gone if n.startswith("FV_ZAM")])
            self.assertTrue([n for n in gone if n.startswith("POJEMNIK")])

    def test_a_month_without_backups_removes_nothing_more(self):
        # The computer was off from 1 November: the last archives are of 31 October.
        self.fill(last=datetime.date(2024, 10, 31))
        self.settings(KEYS)
        tonight = self.tonight_names()
        expected = self.expect(tonight, tonight)
        status, lines, before, after, _ = self.run_night()
        self.assertEqual(0, status, "\n".join(lines))
        self.assert_gone(before, after, expected, lines)
        for folder in (self.data.path, self.backup):
            gone = before[folder] - after[folder]
            # Every series keeps its six newest from before the gap (with tonight's, seven),
            # which a rule counting days from today would have removed.
            for series in ("VV", "FV_ZAM", "POJEMNIK", "NORMY"):
                for day in range(26, 32):
                    stamp = f"202410{day:02}_2100.ZIP"
                    kept = [n for n in after[folder] if n.endswith(stamp) and n.startswith(series)]
                    self.assertEqual(1, len(kept), (series, stamp))
            # Nothing newer than two years before the last archive goes but the extra
            # archives of a month; the gap itself takes no month's newest archive away.
            for series in ("FV_ZAM", "POJEMNIK", "NORMY"):
                months_left = {parse(n)[1] for n in after[folder]
                               if parse(n) and parse(n)[0] == series and n not in THEIRS
                               and not os.path.islink(os.path.join(folder, n))}
                self.assertEqual(24, len(months_left), (folder, series))
            self.assertTrue(gone)

    def test_a_bad_key_removes_nothing(self):
        self.fill()
        self.settings(KEYS.replace("backup_months = 24", "backup_months = two years"))
        status, lines, before, after, _ = self.run_night()
        self.assertEqual(0, status, "\n".join(lines))
        for folder in (self.data.path, self.backup):
            self.assertEqual(set(), before[folder] - after[folder])
        self.assertTrue([line for line in lines
                         if "backup_months" in line and "retention off tonight" in line])
        self.assertFalse([line for line in lines if "remove" in line])


if __name__ == "__main__":
    e2e.unittest_main()
