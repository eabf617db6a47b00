#!/usr/bin/python3
"""Runs of the built program that meet faults while archiving: a table that cannot be read,
one of 4 GiB, a symbolic link, a full data folder, a byte changed on its way to disk, an
archive of the same name held by another program, and kills at any moment. Each checks
the exit status, the run log and what is on disk; archives are tested with unzip."""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import zipkopia_e2e as e2e

TODAY = "2024-12-03 09:15:00"
STAMP = "20241203_0915"
MAIN = f"VV2411_{STAMP}.ZIP"
NORMY = f"NORMY_{STAMP}.ZIP"
MONTH = ["24/11/slow.dbf", "24/11/dok.dbf", "24/11/kasa.dbf"]
SHIM = os.environ.get("ZIPKOPIA_FLIP_SHIM", "")


def log_texts(data):
    """The texts of the run log's lines, without their date and time."""
    try:
        with open(data.file("ZIPKOPIA.LOG"), encoding="utf-8") as f:
            return [line.rstrip("\r\n")[20:] for line in f]
    except FileNotFoundError:
        return []


def copy_folder(data):
    return os.path.join(data.drive("c"), "ZIP")


def temporary_files(data):
    return [p for folder in (data.path, copy_folder(data))
            for p in glob.glob(os.path.join(folder, "**", "*"), recursive=True)
            if p.upper().endswith(".ZKTMP")]


def unzip_ok(path):
    return subprocess.run(["unzip", "-tq", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Faults(unittest.TestCase):
    def data_dir(self, **kw):
        data = e2e.DataDir(months="24/10,24/11", **kw)
        self.addCleanup(data.cleanup)
        return data

    def run_backup(self, data, **env_extra):
        env = e2e.run_env(data, today=TODAY, **env_extra)
        result = e2e.run_plain([], data, env, timeout=120)
        return result, log_texts(data)

    def assert_line(self, lines, *parts):
        """One log line holds every part."""
        found = [line for line in lines if all(p in line for p in parts)]
        self.assertTrue(found, f"no log line with {parts}:\n" + "\n".join(lines))
        return found[0]

    def assert_archive(self, path, names):
        self.assertTrue(unzip_ok(path), path)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(sorted(names), sorted(z.namelist()))

    def assert_delivered(self, data, name, delivered):
        copy = os.path.join(copy_folder(data), name)
        self.assertEqual(delivered, os.path.exists(copy), copy)

    def assert_left_out_run(self, data, result, lines, table, reason):
        """The run went on without the table: status 2, the table logged as left out, the
        month's archive verified without it and delivered."""
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assert_line(lines, "left out " + table.replace("/", "\\"), reason)
        self.assert_line(lines, f"archive {MAIN}: 3 entries", "verified")
        self.assertFalse(any("NOT verified" in line for line in lines), lines)
        self.assertEqual("end status 2", lines[-1])
        self.assert_archive(data.file(MAIN), [t for t in MONTH + [table] if t != table])
        self.assert_delivered(data, MAIN, True)
        self.assertEqual([], temporary_files(data))

    def test_table_that_cannot_be_read(self):
        data = self.data_dir()
        table = "24/11/zakup.dbf"
        shutil.copy(data.file("24/11/slow.dbf"), data.file(table))
        os.chmod(data.file(table), 0)
        # Today's date: libfaketime cannot start for an unprivileged user here.
        env = e2e.run_env(data)
        command = [e2e.program()]
        if os.geteuid() == 0:
            # Root reads any file: the run goes as an unprivileged user instead.
            if not shutil.which("setpriv"):
                self.skipTest("running as root and no setpriv to drop privileges")
            os.chmod(data.root, 0o755)
            subprocess.run(["chown", "-R", "65534:65534", data.root], check=True)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
        result = subprocess.run(command, cwd=data.path, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        lines = log_texts(data)
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assert_line(lines, "left out 24\\11\\zakup.dbf", "access denied (DOS Error 5)")
        [main] = glob.glob(data.file("VV2411_*.ZIP"))
        name = os.path.basename(main)
        self.assert_line(lines, f"archive {name}: 3 entries", "verified")
        self.assert_archive(main, MONTH)
        self.assert_delivered(data, name, True)
        self.assertEqual([], temporary_files(data))

    def test_table_of_4_gib_or_more(self):
        data = self.data_dir()
        with open(data.file("24/11/ksiega.dbf"), "wb") as f:
            f.truncate(4 * 1024 ** 3)  # sparse: nothing is read from it
        result, lines = self.run_backup(data)
        self.assert_left_out_run(data, result, lines, "24/11/ksiega.dbf", "4 GiB or larger")

    def test_symbolic_link_to_a_file_outside(self):
        data = self.data_dir()
        outside = tempfile.mkdtemp(prefix="zipkopia-outside-")
        self.addCleanup(shutil.rmtree, outside)
        secret = os.path.join(outside, "secret.dbf")
        with open(secret, "wb") as f:
            f.write(b"not for the archive " * 100)
        os.symlink(secret, data.file("24/11/link.dbf"))
        result, lines = self.run_backup(data)
        self.assert_left_out_run(data, result, lines, "24/11/link.dbf", "symbolic link")
        with open(data.file(MAIN), "rb") as f:
            self.assertNotIn(b"secret", f.read())

    def test_names_that_are_no_files(self):
        """A table moved to another disk and linked back (the disk missing), a FIFO, a link to
        a device and a folder under a table's name are each left out as what they are: status
        2, a line each, and the summary lists them; the tables go in and are delivered."""
        data = self.data_dir()
        os.symlink("/nonexistent-disk/kasa1.dbf", data.file("24/11/kasa1.dbf"))
        os.mkfifo(data.file("24/11/fifo.dbf"))
        os.symlink("/dev/null", data.file("24/11/null.dbf"))
        os.mkdir(data.file("24/11/kasa2.dbf"))
        result, lines = self.run_backup(data)
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        kinds = {"kasa1.dbf": "a symbolic link, not followed", "fifo.dbf": "a FIFO, not a file",
                 "null.dbf": "a symbolic link, not followed", "kasa2.dbf": "a folder, not a file"}
        for name, kind in kinds.items():
            self.assert_line(lines, f"left out 24\\11\\{name}: {kind}")
        self.assert_line(lines, f"archive {MAIN}: 3 entries", "verified")
        self.assert_archive(data.file(MAIN), MONTH)
        self.assert_delivered(data, MAIN, True)
        with open(data.file("ZIPKOPIA.LAST"), encoding="utf-8") as f:
            summary = json.load(f)
        self.assertEqual(sorted("24\\11\\" + n for n in kinds), sorted(summary["tables_left_out"]))

    def test_full_data_folder(self):
        data = self.data_dir()
        disk = e2e.move_to_small_disk(self, data)
        with open(data.file("24/11/skan.dbf"), "wb") as f:
            f.write(os.urandom(300 * 1024))  # does not compress: no room for it
        # Fill the disk, then give back room for the small tables and the log only.
        e2e.fill_disk(disk, 160 * 1024)
        result, lines = self.run_backup(data)
        self.assert_left_out_run(data, result, lines, "24/11/skan.dbf",
                                 "disk full (DOS Error 112)")

    def test_byte_changed_on_its_way_to_disk(self):
        self.assertTrue(SHIM, "the write shim is not built (ZIPKOPIA_FLIP_SHIM)")
        data = self.data_dir()
        env = e2e.run_env(data, today=TODAY)
        result, lines = self.run_backup(
            data, LD_PRELOAD=env["LD_PRELOAD"] + " " + SHIM, ZIPKOPIA_FLIP_NAME="VV2411_",
            ZIPKOPIA_FLIP_AT="200")
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assert_line(lines, f"archive {MAIN}: 3 entries", "NOT verified", "not delivered")
        self.assert_line(lines, f"archive {NORMY}: 3 entries", "bytes, verified")
        self.assertEqual("end status 2", lines[-1])
        self.assertFalse(os.path.exists(data.file(MAIN)), "no broken archive under its name")
        self.assert_delivered(data, MAIN, False)
        self.assert_delivered(data, NORMY, True)
        self.assertEqual([], temporary_files(data))

    def test_archive_of_the_same_name_held_by_another_program(self):
        data = self.data_dir()
        old = b"an archive of an earlier run"
        with open(data.file(MAIN), "wb") as f:
            f.write(old)
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, sys\n"
             "f = open(sys.argv[1], 'r+b')\n"
             "fcntl.lockf(f, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", data.file(MAIN)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(b"held\n", holder.stdout.readline())
        result, lines = self.run_backup(data)
        self.assertEqual(2, result.returncode, result.stdout + result.stderr)
        self.assert_line(lines, f"archive {MAIN} NOT made", "held by another program",
                         "not delivered")
        with open(data.file(MAIN), "rb") as f:
            self.assertEqual(old, f.read())
        self.assert_delivered(data, MAIN, False)
        self.assert_delivered(data, NORMY, True)
        self.assertEqual([], temporary_files(data))

    def test_killed_at_any_moment(self):
        data = self.data_dir(extra_args=["--big-mb", "24"])
        env = e2e.run_env(data, today=TODAY)
        start = time.monotonic()
        whole = e2e.run_plain([], data, env, timeout=300)
        self.assertEqual(0, whole.returncode, whole.stdout + whole.stderr)
        took = time.monotonic() - start
        for fraction in (0.05, 0.2, 0.4, 0.6, 0.8, 0.95):
            with self.subTest(fraction=fraction):
                run = subprocess.Popen([e2e.program()], cwd=data.path, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                time.sleep(took * fraction)
                run.send_signal(signal.SIGKILL)
                run.wait()
                for folder in (data.path, copy_folder(data)):
                    for path in glob.glob(os.path.join(folder, "*.ZIP")):
                        self.assertTrue(unzip_ok(path), f"{path} after a kill at {fraction}")
        after = e2e.run_plain([], data, env, timeout=300)
        self.assertEqual(0, after.returncode, after.stdout + after.stderr)
        self.assertEqual([], temporary_files(data))
        for name in (MAIN, NORMY):
            self.assertTrue(unzip_ok(data.file(name)), name)
            self.assertTrue(unzip_ok(os.path.join(copy_folder(data), name)), name)


class LeftOutOnATerminal(unittest.TestCase):
    """On a terminal a left-out table stops the run with the error report: Retry tries the
    table again, Default goes on without it."""

    def test_retry_and_default(self):
        for key, status in (("R", 0), ("D", 2)):
            with self.subTest(key=key), e2e.DataDir(months="24/10,24/11") as data:
                outside = os.path.join(data.root, "outside.dbf")
                with open(outside, "wb") as f:
                    f.write(b"table outside " * 100)
                link = data.file("24/11/link.dbf")
                os.symlink(outside, link)
                env = e2e.run_env(data, today=TODAY)
                with e2e.Tmux(e2e.program(), [], cwd=data.path, env=env) as t:
                    screen = t.wait_for("Table left out", timeout=60)
                    self.assertIn("Error BASE/2020", screen)
                    self.assertIn("24\\11\\link.dbf", screen)
                    self.assertIn("(DOS Error 681)", screen)
                    if key == "R":  # the operator puts a real table in its place
                        os.remove(link)
                        shutil.copy(outside, link)
                    t.send(key)
                    self.assertEqual(status, t.wait_exit(), t.text())
                lines = log_texts(data)
                self.assertEqual(f"end status {status}", lines[-1])
                left_out = [line for line in lines if line.startswith("left out")]
                with zipfile.ZipFile(data.file(MAIN)) as z:
                    names = z.namelist()
                if key == "R":
                    self.assertEqual([], left_out)
                    self.assertIn("24/11/link.dbf", names)
                else:
                    self.assertEqual(1, len(left_out), lines)
                    self.assertNotIn("24/11/link.dbf", names)

    def test_nobody_answers(self):
        """A terminal nobody watches: the unattended run's alert takes Default by itself
        after alert_minutes (0.05: 3 s), logs it, and the run delivers the rest and ends
        with status 2. A run started with the month keeps waiting for the person."""
        for args in ([], ["11.24"]):
            with self.subTest(args=args), e2e.DataDir(months="24/10,24/11") as data:
                outside = os.path.join(data.root, "outside.dbf")
                with open(outside, "wb") as f:
                    f.write(b"table outside " * 100)
                os.symlink(outside, data.file("24/11/link.dbf"))
                with open(data.file("ZIPKOPIA.INI"), "w") as f:
                    f.write("[run]\nalert_minutes = 0.05\n")
                env = e2e.run_env(data, today=TODAY)
                with e2e.Tmux(e2e.program(), args, cwd=data.path, env=env) as t:
                    t.wait_for("(DOS Error 681)", timeout=60)
                    shown = time.monotonic()
                    if args:
                        time.sleep(8)
                        self.assertIsNone(t.exited(), t.text())
                        self.assertIn("Table left out", t.text())
                        t.send("D")
                    status = t.wait_exit(timeout=60)
                    waited = time.monotonic() - shown
                self.assertEqual(2, status)
                lines = log_texts(data)
                alert = [line for line in lines if line.startswith("alert Error BASE/2020")]
                self.assertEqual(1, len(alert), lines)
                if args:
                    self.assertTrue(alert[0].endswith(": answered Default"), alert[0])
                else:
                    self.assertGreater(waited, 1.0, "the alert did not wait")
                    self.assertTrue(alert[0].endswith(
                        ": answered Default (no answer within 0.05 minutes)"), alert[0])
                self.assertEqual("end status 2", lines[-1])
                self.assertTrue(any(line.startswith("left out 24\\11\\link.dbf") and
                                    "symbolic link" in line for line in lines), lines)
                with zipfile.ZipFile(data.file(MAIN)) as z:
                    self.assertEqual(sorted(MONTH), sorted(z.namelist()))
                self.assertTrue(unzip_ok(data.file(MAIN)))
                self.assertTrue(os.path.exists(os.path.join(copy_folder(data), MAIN)),
                                "the archive was not delivered")


if __name__ == "__main__":
    e2e.unittest_main()
