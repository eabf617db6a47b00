#!/usr/bin/python3
"""Runs of the built program on small disks (tmpfs): a data disk too full for the month's
tables is announced at the start of the run, before the archive fails; a backup disk with
room for fewer than two more nights gets the `low disk space` warning with its figures."""

import glob
import os
import unittest

import zipkopia_e2e as e2e

TODAY = "2024-12-03 09:15:00"


def log_texts(data):
    with open(data.file("ZIPKOPIA.LOG"), encoding="utf-8") as f:
        return [line.rstrip("\r\n")[20:] for line in f]


def free_bytes(disk):
    s = os.statvfs(disk)
    return s.f_bavail * s.f_frsize


class DiskWatch(unittest.TestCase):
    def data_dir(self):
        data = e2e.DataDir(months="24/10,24/11")
        self.addCleanup(data.cleanup)
        return data

    def run_night(self, data, today=TODAY):
        result = e2e.run_plain([], data, e2e.run_env(data, today=today), timeout=120)
        lines = log_texts(data)
        start = max(i for i, line in enumerate(lines) if line.startswith("start, "))
        return result, lines[start:]

    def test_a_full_data_disk_is_announced_before_archiving(self):
        data = self.data_dir()
        disk = e2e.move_to_small_disk(self, data)
        with open(data.file("24/11/skan.dbf"), "wb") as f:
            f.write(os.urandom(300 * 1024))  # does not compress: no room for it
        tables = sum(os.path.getsize(p) for p in glob.glob(data.file("24/11/*.dbf")))
        e2e.fill_disk(disk, 160 * 1024)
        result, lines = self.run_night(data)
        self.assertEqual(2, result.returncode, lines)
        warned = [i for i, line in enumerate(lines)
                  if line.startswith("low disk space before archiving: the data directory's "
                                     "disk has ")]
        self.assertEqual(1, len(warned), lines)
        line = lines[warned[0]]
        free = int(line.split(" has ")[1].split(" ")[0])
        self.assertLess(free, tables)
        self.assertIn(f" bytes free, the month's tables {tables} bytes; tonight's archives may "
                      "not fit", line)
        first_archive_line = min(i for i, l in enumerate(lines)
                                 if l.startswith("archive ") or l.startswith("left out "))
        self.assertLess(warned[0], first_archive_line, "told at the start")

    def test_a_backup_disk_with_room_for_less_than_two_nights_is_warned_of(self):
        data = self.data_dir()
        result, lines = self.run_night(data, "2024-12-02 09:15:00")
        self.assertEqual(0, result.returncode, lines)
        self.assertFalse([line for line in lines if "low disk space" in line], lines)
        night_before = sum(os.path.getsize(p) for p in glob.glob(data.file("*_20241202_0915.ZIP")))
        copies = os.path.join(data.drive("c"), "ZIP")
        e2e.mount_small_disk(self, copies)
        # Room for tonight's copies and one night and a half more, not two.
        e2e.fill_disk(copies, night_before * 5 // 2)
        result, lines = self.run_night(data)
        self.assertEqual(0, result.returncode, lines)
        tonight = sum(os.path.getsize(p) for p in glob.glob(data.file("*_20241203_0915.ZIP")))
        warnings = [line for line in lines if line.startswith("low disk space")]
        self.assertEqual(
            [f"low disk space: the backup folder's disk (C:\\ZIP) has {free_bytes(copies)} "
             f"bytes free, less than twice tonight's archives ({tonight} bytes)"], warnings)


if __name__ == "__main__":
    e2e.unittest_main()
