#!/usr/bin/python3
"""An unattended run in a generated data directory: the month's archive and the side
archives in the data directory, readable by unzip, 7z and Python's zipfile, holding the
tables byte for byte."""

import os
import subprocess
import unittest
import zipfile

import zipkopia_e2e as e2e

STAMP = "20241203_0915"


class UnattendedBackup(unittest.TestCase):
    def run_backup(self, markers):
        data = e2e.DataDir(months="24/10,24/11", markers=markers)
        self.addCleanup(data.cleanup)
        env = e2e.run_env(data, today="2024-12-03 09:15:00")
        result = e2e.run_plain([], data, env)
        self.assertEqual(0, result.returncode, result.stdout)
        return data, result.stdout.decode("cp852", "replace")

    def check_archive(self, data, name, want, password):
        path = data.file(name)
        self.assertTrue(os.path.exists(path), name)
        pw = ["-P", password] if password else []
        subprocess.run(["unzip", "-tq", *pw, path], check=True, stdout=subprocess.DEVNULL)
        pw = ["-p" + password] if password else []
        subprocess.run(["7z", "t", *pw, path], check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        with zipfile.ZipFile(path) as z:
            if password:
                z.setpassword(password.encode())
            self.assertEqual(sorted(want), sorted(z.namelist()), name)
            for info in z.infolist():
                with open(data.file(info.filename), "rb") as f:
                    self.assertEqual(f.read(), z.read(info), info.filename)
                self.assertEqual(bool(password) and info.file_size > 0,
                                 bool(info.flag_bits & 1), info.filename)

    def test_all_four_sets_with_password(self):
        data, output = self.run_backup("TORVANK.TXT,ZIPHASLO.TXT")
        month = ["24/11/slow.dbf", "24/11/dok.dbf", "24/11/kasa.dbf"]
        self.check_archive(data, f"VV2411_{STAMP}.ZIP", month, "Tremol")
        self.check_archive(data, f"FV_ZAM_{STAMP}.ZIP",
                           ["FV_ZAM/DOW001.DBF", "FV_ZAM/DOW002.DBF"], "Tremol")
        self.check_archive(data, f"POJEMNIK_{STAMP}.ZIP",
                           ["POJEMNIK/POJ.DBF", "POJEMNIK/POJHIST.DBF"], "Tremol")
        self.check_archive(data, f"NORMY_{STAMP}.ZIP", ["NOR.DBF", "WYR.DBF", "FIRMA.DBF"],
                           "Tremol")
        # One line per table, the sets in their order.
        lines = [line for line in output.splitlines() if line.upper().endswith(".DBF")]
        self.assertEqual(10, len(lines), output)
        self.assertTrue(all(line.startswith("24\\11\\") for line in lines[:3]), lines)
        self.assertTrue(all(line.startswith("FV_ZAM\\") for line in lines[3:5]), lines)
        self.assertTrue(all(line.startswith("POJEMNIK\\") for line in lines[5:7]), lines)
        self.assertEqual({"NOR.DBF", "WYR.DBF", "FIRMA.DBF"}, set(lines[7:]))

    def test_without_markers_main_and_shared_tables_unencrypted(self):
        data, _ = self.run_backup("")
        self.check_archive(data, f"VV2411_{STAMP}.ZIP",
                           ["24/11/slow.dbf", "24/11/dok.dbf", "24/11/kasa.dbf"], "")
        self.check_archive(data, f"NORMY_{STAMP}.ZIP", ["NOR.DBF", "WYR.DBF", "FIRMA.DBF"], "")
        self.assertFalse(os.path.exists(data.file(f"FV_ZAM_{STAMP}.ZIP")))
        self.assertFalse(os.path.exists(data.file(f"POJEMNIK_{STAMP}.ZIP")))


if __name__ == "__main__":
    unittest.main()
