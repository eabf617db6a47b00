#!/usr/bin/python3
"""One run per data directory: a second backup start in any mode while a backup is being
made touches nothing of it (the first run is paused with SIGSTOP while its archive is half
written), says so in one line apart from the first run's block and ends with status 3; the
first run then delivers a whole archive. A killed run leaves no lock; two runs started
together never share an archive."""

import glob
import os
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

import zipkopia_e2e as e2e

TODAY = "2024-12-03 09:15:00"
MAIN_PREFIX = "VV2411_"
REFUSED = "refused: another run holds ZIPKOPIA.LCK, nothing done, status 3)"
WINDOW = "ZIPKOPIA JUŻ PRACUJE W TYM KATALOGU"
MODES = ([], ["11.24"], ["?"])  # the settings screen takes no lock: see e2e_settings


def month_tables(data):
    return sorted("24/11/" + n for n in os.listdir(data.file("24/11")) if n.lower().endswith(".dbf"))


def log_lines(data):
    with open(data.file("ZIPKOPIA.LOG"), encoding="utf-8") as f:
        return [line[20:] for line in f.read().splitlines() if line]


class OneRunPerDataDirectory(unittest.TestCase):
    def setUp(self):
        self.data = e2e.DataDir(months="24/10,24/11", extra_args=("--big-mb", "30"))
        self.addCleanup(self.data.cleanup)
        # Many tables: the archive is made over a while, table after table.
        for i in range(150):
            shutil.copy(self.data.file("24/11/kasa.dbf"), self.data.file(f"24/11/t{i:03}.dbf"))
        self.env = e2e.run_env(self.data, today=TODAY)

    def start(self, args=()):
        proc = subprocess.Popen([e2e.program(), *args], cwd=self.data.path, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        self.addCleanup(self.end, proc)
        return proc

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGCONT)
            proc.kill()
        if not proc.stdout.closed:
            proc.communicate()

    def half_made(self, proc):
        """Waits until the run's archive stands half made under its temporary name, then
        pauses the run there; answers the temporary file."""
        end = time.monotonic() + 60
        while time.monotonic() < end:
            found = glob.glob(self.data.file(MAIN_PREFIX + "*.ZKTMP"))
            if found:
                proc.send_signal(signal.SIGSTOP)
                return found[0]
            self.assertIsNone(proc.poll(), "the first run ended before its archive was begun")
            time.sleep(0.002)
        self.fail("no archive was begun")

    def assert_whole_archive(self):
        archives = glob.glob(self.data.file(MAIN_PREFIX + "*.ZIP"))
        self.assertEqual(1, len(archives), archives)
        listing = subprocess.run(["unzip", "-Z1", archives[0]], capture_output=True, text=True,
                                 check=True).stdout.split()
        self.assertEqual(month_tables(self.data), sorted(listing))
        subprocess.run(["unzip", "-tqq", archives[0]], check=True)
        with zipfile.ZipFile(archives[0]) as z:
            self.assertEqual(len(month_tables(self.data)), len(z.infolist()))
        self.assertEqual([], glob.glob(self.data.file("*.ZKTMP")))

    def test_a_second_start_in_every_mode_leaves_the_running_backup_whole(self):
        first = self.start()
        temp = self.half_made(first)
        before = os.stat(temp)
        for args in MODES:
            with self.subTest(args=args, terminal=False):
                result = e2e.run_plain(args, self.data, self.env)
                self.assertEqual(3, result.returncode, result.stdout)
                self.assertIn(WINDOW, result.stdout.decode("utf-8"))
            with self.subTest(args=args, terminal=True):
                with e2e.Tmux(e2e.program(), args, cwd=self.data.path, env=self.env) as t:
                    t.wait_for(WINDOW)
                    self.assertEqual(3, t.wait_exit())
            after = os.stat(temp)  # the same file, not removed and made anew
            self.assertEqual((before.st_ino, before.st_dev), (after.st_ino, after.st_dev))
        self.assertFalse(os.path.exists(self.data.file("BLAT.DBF")), "no settings table made")
        first.send_signal(signal.SIGCONT)
        out, _ = first.communicate(timeout=300)
        self.assertEqual(0, first.returncode, out)
        self.assert_whole_archive()
        lines = log_lines(self.data)
        refused = [line for line in lines if line.endswith(REFUSED)]
        self.assertEqual(2 * len(MODES), len(refused), lines)
        self.assertTrue(all(line.startswith("(a second start, ") for line in refused), refused)
        # The first run's block is one: a start, its lines, its end; nothing of the
        # refused starts' own but their lines.
        self.assertEqual(["start, unattended"], [line for line in lines if line.startswith("start,")])
        self.assertEqual(["end status 0"], [line for line in lines if line.startswith("end status")])
        self.assertFalse(any(line.startswith("removed ") for line in lines), lines)

    def test_a_killed_run_leaves_no_lock(self):
        first = self.start()
        temp = self.half_made(first)
        first.kill()
        first.communicate()
        result = e2e.run_plain([], self.data, self.env, timeout=300)
        self.assertEqual(0, result.returncode, result.stdout)
        self.assertFalse(os.path.exists(temp))
        self.assertIn(f"removed {os.path.basename(temp)}, left by an earlier run that did not "
                      "end", log_lines(self.data))
        self.assert_whole_archive()

    def test_two_runs_started_together_never_share_an_archive(self):
        runs = [self.start(), self.start()]
        statuses = []
        for proc in runs:
            out, _ = proc.communicate(timeout=300)
            statuses.append(proc.returncode)
        self.assertEqual([0, 3], sorted(statuses))
        self.assert_whole_archive()


if __name__ == "__main__":
    e2e.unittest_main()
