"""End-to-end runs of the built program on the copies of the archives: a copy is whole
under its final name or not there, an earlier copy survives a copy that fails, a backup
folder that is the data directory itself gets no copy, and temporary files of a killed run
are removed by the next one. Each checks the exit status, the run log and the disk."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, NOR, Workspace, program  # noqa: E402
import servers  # noqa: E402

TEMP_SUFFIX = ".ZKTMP"


def unzip_ok(path):
    return subprocess.run(["unzip", "-tqq", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def temps(folder):
    return [f for f in os.listdir(folder) if f.upper().endswith(TEMP_SUFFIX)]


class CopiesTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        servers.start_for(self, self.ws)

    def settings(self, kopie_do):
        blat_table.write(os.path.join(self.ws.data, "BLAT.DBF"), kopie_do=kopie_do,
                         email_do="anna@example.com", email_z="jan@example.com",
                         haslo="tajne", smtp="127.0.0.1", port=str(self.smtp.port),
                         adres_ftp="127.0.0.1", user_ftp="anna", haslo_ftp="sekret")

    def run_program(self):
        result = self.ws.run(ftp_port=self.ftp.port)
        self.output = result.stdout.decode("utf-8", "replace") + result.stderr.decode(
            "utf-8", "replace")
        return result

    def log_blocks(self):
        """The blocks of ZIPKOPIA.LOG, one per run, each a list of events without time."""
        text = self.ws.read(self.ws.data, "ZIPKOPIA.LOG").decode("utf-8")
        return [[line[20:] for line in block.split("\r\n") if line]
                for block in text.split("\r\n\r\n")]

    def test_backup_folder_that_is_the_data_directory_gets_no_copy(self):
        # "D:" is the workspace, so D:\DATA is the data directory in capitals, through a link.
        os.symlink(self.ws.root, os.path.join(self.ws.drives, "d"))
        for kopie_do in (".", "D:\\DATA"):
            with self.subTest(kopie_do):
                self.smtp.messages.clear()
                for f in os.listdir(self.ws.data):
                    path = os.path.join(self.ws.data, f)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                self.ws.generate()
                self.ws.install_mailer()
                self.settings(kopie_do)

                result = self.run_program()

                self.assertEqual(0, result.returncode, self.output)
                for name in (MAIN, NOR):
                    path = os.path.join(self.ws.data, name)
                    self.assertGreater(os.path.getsize(path), 1000, name)
                    self.assertTrue(unzip_ok(path), name)
                self.assertEqual([], temps(self.ws.data))
                events = self.log_blocks()[-1]
                for name in (MAIN, NOR):
                    self.assertIn(f"copy {kopie_do}\\{name} not made: it is the archive "
                                  f"{name} itself", events)
                self.assertEqual("end status 0", events[-1])
                # What was mailed and uploaded is the whole archive.
                for msg in self.smtp.messages:
                    part = next(msg.iter_attachments())
                    self.assertEqual(self.ws.read(self.ws.data, part.get_filename()),
                                     part.get_content())
                self.assertEqual(self.ws.read(self.ws.data, MAIN),
                                 self.ws.read(self.ws.ftp_home, MAIN))

    def test_full_backup_folder_keeps_the_earlier_copies(self):
        kopie = self.ws.drive_path("C:\\KOPIE")
        os.makedirs(kopie)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", kopie],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("a small tmpfs cannot be mounted here (mount says: "
                          f"{mounted.stderr.strip()}), so no backup folder can be full")
        self.addCleanup(subprocess.run, ["umount", "-l", kopie])
        self.ws.generate()
        self.ws.install_mailer()
        self.settings("C:\\KOPIE")
        self.assertEqual(0, self.run_program().returncode, self.output)
        earlier = {name: self.ws.read(kopie, name) for name in (MAIN, NOR)}
        # The folder fills up; the next run in the same minute makes the same names.
        with open(os.path.join(kopie, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass

        result = self.run_program()

        self.assertEqual(2, result.returncode, self.output)
        for name, content in earlier.items():
            self.assertEqual(content, self.ws.read(kopie, name), name)
        self.assertEqual([], temps(kopie))
        events = self.log_blocks()[-1]
        for name in (MAIN, NOR):
            self.assertIn(f"copy C:\\KOPIE\\{name} NOT made: Write error C:\\KOPIE\\{name} "
                          "(DOS Error 112)", events)
        self.assertEqual("end status 2", events[-1])
        # The rest of the delivery still happened.
        self.assertEqual(5, len(self.smtp.messages))  # four archives, then the notice
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))

    def test_killed_while_copying_then_the_next_run_cleans_up(self):
        kopie = self.ws.drive_path("C:\\KOPIE")
        self.ws.generate("--big-mb", "25")  # a main archive that takes a while to copy
        self.settings("C:\\KOPIE")
        # An earlier copy under the name this run's copy will take.
        os.makedirs(kopie)
        with zipfile.ZipFile(os.path.join(kopie, MAIN), "w") as z:
            z.writestr("slow.dbf", b"an earlier month")
        earlier = self.ws.read(kopie, MAIN)

        # The same run again, killed as soon as a copy is being written.
        proc = subprocess.Popen([program()], cwd=self.ws.data,
                                env=self.ws.env(ftp_port=self.ftp.port),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        seen = []
        deadline = time.monotonic() + 120
        while proc.poll() is None and not seen and time.monotonic() < deadline:
            seen = temps(kopie)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        self.assertTrue(seen, "the run ended before it was caught copying")
        for name in os.listdir(kopie):  # the copies, beside the re-check's state file
            if name.upper().endswith(".ZIP"):
                self.assertTrue(unzip_ok(os.path.join(kopie, name)), name)
        self.assertEqual(earlier, self.ws.read(kopie, MAIN))

        result = self.run_program()

        self.assertEqual(0, result.returncode, self.output)
        self.assertEqual([], temps(kopie))
        self.assertEqual([], temps(self.ws.data))
        for name in os.listdir(kopie):
            if name != "ZIPKOPIA.CHK":
                self.assertTrue(unzip_ok(os.path.join(kopie, name)), name)
        events = self.log_blocks()[-1]
        self.assertIn(f"removed C:\\KOPIE\\{seen[0]}, left by an earlier run that did not end",
                      events)
        self.assertEqual("end status 0", events[-1])

    def test_full_data_directory_without_a_terminal_still_copies_and_uploads(self):
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs",
                                  self.ws.data], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("a small tmpfs cannot be mounted here (mount says: "
                          f"{mounted.stderr.strip()}), so no data directory can be full")
        self.addCleanup(subprocess.run, ["umount", "-l", self.ws.data])
        self.ws.generate("--big-mb", "20")  # a main archive that takes a while to copy
        self.ws.install_mailer()
        self.settings("C:\\KOPIE")
        kopie = self.ws.drive_path("C:\\KOPIE")
        system_temp = os.path.join(self.ws.root, "systemp")  # the FTP scripts go there
        os.makedirs(system_temp)
        proc = subprocess.Popen([program()], cwd=self.ws.data,
                                env=self.ws.env(ftp_port=self.ftp.port,
                                                extra={"TMPDIR": system_temp}),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        self.addCleanup(proc.stderr.close)
        # The archives are made; while the first copy is written, the data disk fills up
        # (the log keeps room it already had, so that it can still be read afterwards).
        deadline = time.monotonic() + 120
        while proc.poll() is None and not (os.path.isdir(kopie) and temps(kopie)):
            self.assertLess(time.monotonic(), deadline, "no copy was begun")
        proc.send_signal(signal.SIGSTOP)
        try:
            subprocess.run(["fallocate", "-n", "-l", "1M",
                            os.path.join(self.ws.data, "ZIPKOPIA.LOG")], check=True)
            with open(os.path.join(self.ws.data, ".filler"), "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"\0" * 65536)
                except OSError:
                    pass
        finally:
            proc.send_signal(signal.SIGCONT)
        self.assertEqual(2, proc.wait(timeout=300), proc.stderr.read())

        for name in (MAIN, NOR):
            self.assertEqual(self.ws.read(self.ws.data, name), self.ws.read(kopie, name), name)
        # No archive mail (their body file cannot be written), but the notice still goes:
        # its body file is made in the system's temporary folder when the data disk is full.
        self.assertEqual(1, len(self.smtp.messages))
        self.assertIn("status 2", self.smtp.messages[0]["Subject"])
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))
        self.assertEqual([], os.listdir(system_temp))
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "error.log")))
        events = self.log_blocks()[-1]
        for name in (MAIN, NOR):
            self.assertIn(f"copy C:\\KOPIE\\{name} verified", events)
            self.assertIn(f"mail of {name} NOT sent: text.txt could not be written", events)
        self.assertIn("alert Error BASE/2016  Write error: text.txt (DOS Error 112): answered "
                      "Default (no terminal)", events)
        ftp = f"ftp {MAIN} to 127.0.0.1: try 1 of 3: "
        for name in ("ftp1.txt", "ftp2.txt"):
            self.assertIn(f"{ftp}the script {name} could not be written in the data "
                          f"directory, written as {system_temp}/zipkopia-{name}", events)
        size = os.path.getsize(os.path.join(self.ws.data, MAIN))
        self.assertIn(f"{ftp}uploaded, confirmed {size} bytes", events)
        self.assertEqual("end status 2", events[-1])


if __name__ == "__main__":
    run_env.unittest_main()
