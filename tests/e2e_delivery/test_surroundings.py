"""End-to-end runs of the built program in unkind surroundings: started with SIGCHLD
ignored, with its standard output closed early by its reader, and with FIFOs and links
planted at every name it makes new. Each run must end by itself with the right status."""
import os
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, NOR, Workspace, program  # noqa: E402
import servers  # noqa: E402

TEMP_SUFFIX = ".ZKTMP"

# Starts a program with SIGCHLD ignored, as a service wrapper may leave it across exec.
SIGCHLD_IGNORED = ("import os, signal, sys\n"
                   "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                   "os.execv(sys.argv[1], sys.argv[1:])\n")


class SurroundingsTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()

    def settings(self):
        servers.start_for(self, self.ws)
        blat_table.write_for_servers(self.ws.data, self.smtp.port)

    def test_failing_mailer_under_an_ignored_sigchld_is_a_failure(self):
        self.settings()
        mailer = os.path.join(self.ws.data, "blat.exe")
        with open(mailer, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(mailer, 0o755)
        self.ws.settings("[delivery]\ntries = 1\n")

        result = subprocess.run([run_env.PYTHON, "-c", SIGCHLD_IGNORED, program()],
                                cwd=self.ws.data, env=self.ws.env(ftp_port=self.ftp.port),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=180)

        output = result.stdout.decode("utf-8", "replace")
        self.assertEqual(2, result.returncode, output)
        log = self.ws.log_lines()
        mails = [line for line in log if line.startswith("mail ") and "time limit" not in line]
        self.assertEqual([f"mail {MAIN} to anna@example.com: mailer exit status 3",
                          f"mail {NOR} to anna@example.com: mailer exit status 3"], mails)
        self.assertEqual("end status 2", log[-1])

    def test_output_closed_by_its_reader(self):
        proc = subprocess.Popen([program()], cwd=self.ws.data, env=self.ws.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        head = subprocess.run(["head", "-c", "1"], stdin=proc.stdout, capture_output=True,
                              timeout=180)
        proc.stdout.close()

        self.assertEqual(0, proc.wait(180), "ended by " + (
            signal.Signals(-proc.returncode).name if proc.returncode < 0 else "its status"))
        self.assertEqual(1, len(head.stdout))
        self.assertGreater(os.path.getsize(os.path.join(self.ws.data, MAIN)), 1000)
        self.assertEqual("end status 0", self.ws.log_lines()[-1])

    def test_fifos_and_links_at_the_names_made_new(self):
        kopie = self.ws.drive_path("C:\\KOPIE")
        os.makedirs(kopie)
        self.ws.install_mailer()
        self.settings()
        outside = os.path.join(self.ws.root, "outside")
        names = [os.path.join(self.ws.data, n) for n in
                 (MAIN + TEMP_SUFFIX, NOR + TEMP_SUFFIX, "text.txt", "ftp1.txt", "ftp2.txt",
                  "ftp2out.txt")]
        names += [os.path.join(kopie, n + TEMP_SUFFIX) for n in (MAIN, NOR)]
        plants = {
            "fifo": lambda path, i: os.mkfifo(path),
            "dangling link": lambda path, i: os.symlink(f"{outside}-{i}", path),
        }
        for kind, plant in plants.items():
            with self.subTest(kind):
                for f in (MAIN, NOR):
                    for folder in (self.ws.data, kopie):
                        if os.path.exists(os.path.join(folder, f)):
                            os.remove(os.path.join(folder, f))
                for i, path in enumerate(names):
                    if os.path.lexists(path):
                        os.remove(path)
                    plant(path, i)

                result = self.ws.run(ftp_port=self.ftp.port, timeout=60)

                output = result.stdout.decode("utf-8", "replace")
                self.assertEqual(0, result.returncode, output)
                self.assertEqual([], [p for p in os.listdir(self.ws.root)
                                      if p.startswith("outside")], "written through a link")
                for path in names:
                    if os.path.lexists(path):  # what stays is a file of the program's own
                        self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode), path)
                for f in (MAIN, NOR):
                    self.assertEqual(self.ws.read(self.ws.data, f), self.ws.read(kopie, f))
                self.assertEqual(self.ws.read(self.ws.data, MAIN),
                                 self.ws.read(self.ws.ftp_home, MAIN))
                self.assertEqual("end status 0", self.ws.log_lines()[-1])


if __name__ == "__main__":
    run_env.unittest_main()
