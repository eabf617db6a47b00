#!/usr/bin/python3
"""Retention over nights end to end, with the clock set for each night (libfaketime):

- a copy whose re-check failed stays in the backup folder that night and the nights after,
  while the copies around it are pruned, and the summary names it;
- two data directories sharing one backup folder, each with backup_keep = 3, keep three
  copies each after ten nights, and each says how many copies it left as not its own;
- an archive stamped after tonight (a night with the clock years ahead) is named in a
  warning every night and holds no place among the newest kept.

Every night: retention by keep 3 in both folders, no days kept whatever the keys say
(keep_days = 0), so that what goes shows within ten nights."""

import datetime
import json
import os
import re
import unittest

import zipkopia_e2e as e2e

KEYS = ("[retention]\r\ndata_keep = 3\r\ndata_months = 0\r\nbackup_keep = 3\r\n"
        "backup_months = 0\r\nkeep_days = 0\r\n")
MAIN = re.compile(r"^VV\d{4}_(\d{8})_(\d{4})\.ZIP$")


def mains(folder):
    return sorted(n for n in os.listdir(folder) if MAIN.match(n))


class Office:
    """A data directory whose nights run at a given time of day; backup folder C:\\ZIP of
    the drive root `drives` (its own unless given)."""

    def __init__(self, test, settings, drives=None):
        self.data = e2e.DataDir(months="24/10,24/11")
        test.addCleanup(self.data.cleanup)
        self.drives = drives or self.data.drives
        self.backup = os.path.join(self.drives, "c", "ZIP")
        os.makedirs(self.backup, exist_ok=True)
        with open(self.data.file("ZIPKOPIA.INI"), "w", newline="") as f:
            f.write(settings)

    def night(self, when):
        """One unattended run at `when`; answers (status, log lines of the night, summary)."""
        env = e2e.run_env(self.data, today=when.strftime("%Y-%m-%d %H:%M:%S"),
                          ZIPKOPIA_DRIVES=self.drives)
        result = e2e.run_plain([], self.data, env, timeout=240)
        with open(self.data.file("ZIPKOPIA.LOG"), encoding="utf-8") as f:
            lines = [line[20:] for line in f.read().splitlines() if line]
        starts = [i for i, line in enumerate(lines) if line.startswith("start, ")]
        with open(self.data.file("ZIPKOPIA.LAST"), encoding="utf-8") as f:
            summary = json.load(f)
        return result.returncode, lines[starts[-1]:], summary


def nights(first, count, hour=21, minute=0):
    day = datetime.datetime(first.year, first.month, first.day, hour, minute)
    return [day + datetime.timedelta(days=i) for i in range(count)]


class RetentionNights(unittest.TestCase):
    def test_a_copy_that_failed_its_recheck_stays(self):
        # Every old copy read back every night.
        office = Office(self, KEYS + "[recheck]\r\nbudget_mb = 100\r\n")
        days = nights(datetime.date(2024, 12, 6), 9)
        for when in days[:4]:
            status, lines, _ = office.night(when)
            self.assertEqual(0, status, "\n".join(lines))
        # The oldest copy of the newest three is damaged on the backup disk.
        victim = mains(office.backup)[0]
        path = os.path.join(office.backup, victim)
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 3)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x20]))
        for when in days[4:]:
            status, lines, summary = office.night(when)
            self.assertEqual(2, status, "\n".join(lines))
            self.assertTrue([line for line in lines if line.startswith(
                f"copy C:\\ZIP\\{victim} NOT verified on re-check: ")], "\n".join(lines))
            self.assertNotIn(f"removing old archive C:\\ZIP\\{victim}", lines)
            self.assertIn(victim, mains(office.backup))
            self.assertEqual([f"C:\\ZIP\\{victim}"], summary["recheck"]["failed"])
            self.assertEqual(summary["recheck"]["old_copies"], summary["recheck"]["copies_read"])
        # Beside it, the newest three as ever; the data directory's own archive of that
        # night went by the rules.
        self.assertEqual(4, len(mains(office.backup)), mains(office.backup))
        self.assertEqual(3, len(mains(office.data.path)), mains(office.data.path))
        self.assertNotIn(victim, mains(office.data.path))

    def test_two_offices_sharing_a_backup_folder_keep_three_copies_each(self):
        first = Office(self, KEYS)
        second = Office(self, KEYS, drives=first.drives)
        self.assertEqual(first.backup, second.backup)
        for a, b in zip(nights(datetime.date(2024, 12, 6), 10, 21, 0),
                        nights(datetime.date(2024, 12, 6), 10, 21, 30)):
            for office, when in ((first, a), (second, b)):
                status, lines, _ = office.night(when)
                self.assertEqual(0, status, "\n".join(lines))
        copies = mains(first.backup)
        self.assertEqual(["2100"] * 3, [MAIN.match(n).group(2) for n in copies if n.endswith("2100.ZIP")])
        self.assertEqual(["2130"] * 3, [MAIN.match(n).group(2) for n in copies if n.endswith("2130.ZIP")])
        self.assertEqual(6, len(copies), copies)
        self.assertEqual(mains(first.data.path), [n for n in copies if n.endswith("2100.ZIP")])
        self.assertEqual(mains(second.data.path), [n for n in copies if n.endswith("2130.ZIP")])
        # Each says how many it left alone: the other's newest three copies of each of its
        # two series (the main archive and the shared tables).
        self.assertIn("6 copies in C:\\ZIP left as not ours: this data directory's records "
                      "do not show them as its own", lines)

    def test_an_archive_stamped_after_tonight_is_named_and_holds_no_place(self):
        office = Office(self, KEYS)
        # A night with the clock years ahead.
        status, lines, _ = office.night(datetime.datetime(2099, 12, 3, 9, 15))
        self.assertEqual(0, status, "\n".join(lines))
        future = "VV2411_20991203_0915.ZIP"
        self.assertEqual([future], mains(office.data.path))
        for when in nights(datetime.date(2024, 12, 6), 5):
            status, lines, _ = office.night(when)
            for prefix in ("", "C:\\ZIP\\"):
                self.assertIn(f"archive {prefix}{future} is stamped after tonight: kept, and not "
                              "one of the newest kept", lines)
        for folder in (office.data.path, office.backup):
            left = mains(folder)
            self.assertIn(future, left)
            # the newest three of the nights, the one stamped in the future besides
            self.assertEqual(["20241208", "20241209", "20241210"],
                             sorted(MAIN.match(n).group(1) for n in left if n != future))


if __name__ == "__main__":
    e2e.unittest_main()
