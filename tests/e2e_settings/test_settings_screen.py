"""The settings screen end to end, in a real terminal.

`zipkopia INSTAL` runs in a tmux session of 80 x 25 with the clock fixed by libfaketime at
14:20 on the 5th of December 2024, so the access code is WROT0514. The test types the
code and the settings, saves, and reads BLAT.DBF back with dbfread: plain values as typed,
the two passwords scrambled. With the settings saved, a backup run that meets a settings
screen holding the table (the screen opened first, or the night first) still makes,
verifies and copies its archives, to C:\ZIP, and loses only what needs the settings
(mail, upload): status 2, the log and ZIPKOPIA.LAST say why. An unattended run afterwards
copies, mails and uploads with the saved values.
"""
import glob
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

from dbfread import DBF

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e_delivery"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e_lib"))

import blat_table  # noqa: E402  (the scrambling as the stored format defines it)
from run_env import Workspace, program  # noqa: E402
from servers import FtpServer, SmtpServer  # noqa: E402
import zipkopia_e2e as e2e  # noqa: E402

CLOCK = "2024-12-05 14:20:00"
CODE = "wrot0514"


class Terminal(e2e.Tmux):
    """The program on a real 80 x 25 terminal (a private tmux server), stopped by the test."""

    def __init__(self, ws, args, env):
        super().__init__(program(), args, cwd=ws.data, env=env)
        # Everything the program writes, kept: a notice is on the screen for one second
        # only, which a busy machine's polling can miss.
        self.output = os.path.join(ws.root, f"output-{id(self)}.log")
        self._tmux("pipe-pane", "-o", "-t", self.target, "cat >> " + shlex.quote(self.output))

    def wait_for_notice(self, text, timeout=30.0):
        """Waits until the text has been shown, on the screen now or in what was written."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.text():
                return
            if os.path.exists(self.output):
                with open(self.output, "rb") as f:
                    written = re.sub(rb"\x1b\[[0-9;?]*[ -/]*[@-~]", b"", f.read())
                if text.encode() in written:
                    return
            time.sleep(0.05)
        raise AssertionError(f"{text!r} was never shown:\n{self.text()}")

    def type(self, text):
        self.send_text(text)

    def key(self, *names):
        self.send(*names)

    # A machine busy with other tests may be slow to start the program or to answer.
    def wait_for(self, text, timeout=30.0):
        return super().wait_for(text, timeout)

    def wait_exit(self, timeout=30.0):
        return super().wait_exit(timeout)

    def pass_access(self):
        self.wait_for("PODAJ  HASŁO")
        self.type(CODE)
        self.key("Enter")
        return self.wait_for("Gdzie kopiowac ZIPy")


class SettingsScreenTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        os.makedirs(os.path.join(self.ws.drives, "d"))

    def open_screen(self, **env_args):
        term = Terminal(self.ws, ["INSTAL"], self.ws.env(clock=CLOCK, **env_args))
        self.addCleanup(term.close)
        return term

    def save_settings(self, smtp_port, ftp_user, ftp_password):
        """The whole screen, as an operator fills it in on first start."""
        term = self.open_screen()
        shown = term.pass_access()
        self.assertIn("C:\\ZIP", shown)
        self.assertIn("*" * 30, shown)
        term.type("D:\\KOPIE")  # over C:\ZIP
        term.key("Enter")
        term.type("anna@example.com")
        term.key("Enter")
        term.type("jan@example.com")
        term.key("Enter")
        term.type("127.0.0.1")
        term.key("Enter")
        term.type(str(smtp_port))
        if len(str(smtp_port)) < 5:
            term.key("Enter")  # five digits fill the field and leave it by themselves
        term.key("Enter")  # the show-password field keeps N
        term.type("tajne")  # the masked entry shows asterisks only
        shown = term.wait_for("*****  ")
        self.assertNotIn("tajne", shown)
        term.key("Enter")
        term.type("127.0.0.1")
        term.key("Enter")
        term.type(ftp_user)
        term.key("Enter")
        term.key(*["DC"] * 10)  # the stored FTP constant out of the field
        term.type(ftp_password)
        term.key("Enter")
        term.wait_for_notice("Zapisalem")
        self.assertEqual(0, term.wait_exit())
        term.close()

    def stored(self):
        records = list(DBF(os.path.join(self.ws.data, "BLAT.DBF"), raw=True))
        self.assertEqual(1, len(records))
        return records[0]

    def assert_saved(self, smtp_port, ftp_user, ftp_password):
        r = self.stored()
        want = {
            "KOPIE_DO": b"D:\\KOPIE".ljust(30), "E_MAIL_DO": b"anna@example.com".ljust(30),
            "E_MAIL_Z": b"jan@example.com".ljust(30), "SMTP": b"127.0.0.1".ljust(30),
            "PORT": str(smtp_port).encode().ljust(5), "ADRES_FTP": b"127.0.0.1".ljust(30),
            "USER_FTP": ftp_user.encode().ljust(30),
            "HASLO": blat_table.scramble(b"tajne", 30),
            "HASLO_FTP": blat_table.scramble(ftp_password.encode(), 10) + b" " * 10,
        }
        for field, value in want.items():
            self.assertEqual(value, r[field], field)
        self.assertNotIn(b"tajne", r["HASLO"])
        self.assertNotIn(ftp_password.encode(), r["HASLO_FTP"])

    def test_screen_saves_settings(self):
        self.ws.generate("--months", "24/12", "--records", "5")
        self.save_settings(2525, "anna", "sekret")
        self.assert_saved(2525, "anna", "sekret")

    def test_runs_with_saved_settings(self):
        self.ws.generate("--months", "24/12", "--records", "5")
        with SmtpServer() as smtp, FtpServer(self.ws.ftp_home, "anna", "sekret") as ftp:
            self.save_settings(smtp.port, "anna", "sekret")
            self.assert_saved(smtp.port, "anna", "sekret")
            self.ws.install_mailer()

            # The screen first: a second screen holds the settings table; a backup run
            # meanwhile makes and copies its archives and loses only what needs the
            # settings.
            term = self.open_screen()
            term.pass_access()
            held = self.ws.run(clock=CLOCK, ftp_port=ftp.port)
            self.assert_night_beside_the_screen(held.returncode, held.stdout, smtp)
            term.key("Escape", "Enter", "Escape")  # through the three steps, saving nothing
            term.wait_for_notice("nie zapisalem")
            self.assertEqual(0, term.wait_exit())
            term.close()
            self.assert_saved(smtp.port, "anna", "sekret")
            for name in os.listdir(self.ws.data):  # the next run starts afresh
                if name.upper().endswith(".ZIP"):
                    os.remove(os.path.join(self.ws.data, name))
            shutil.rmtree(os.path.join(self.ws.drives, "c", "ZIP"))

            # The screen is gone: an unattended run uses what it saved.
            run = self.ws.run(clock=CLOCK, ftp_port=ftp.port)
            self.assertEqual(0, run.returncode, run.stdout)
            copied = os.listdir(os.path.join(self.ws.drives, "d", "KOPIE"))
            self.assertTrue(copied)
            self.assertTrue(smtp.messages)
            for msg in smtp.messages:
                self.assertEqual("anna@example.com", msg["To"])
                self.assertEqual("jan@example.com", msg["From"])
            # The mailer was given the login and the unscrambled mail password.
            calls = self.ws.mailer_calls()
            self.assertTrue(calls)
            for argv in calls:
                self.assertEqual("jan@example.com", argv[argv.index("-u") + 1])
                self.assertEqual("tajne", argv[argv.index("-pw") + 1])
            # The FTP server let the run in with the saved user and password.
            uploaded = os.listdir(self.ws.ftp_home)
            self.assertEqual(1, len(uploaded))
            with open(os.path.join(self.ws.ftp_home, uploaded[0]), "rb") as f:
                with open(os.path.join(self.ws.data, uploaded[0]), "rb") as g:
                    self.assertEqual(g.read(), f.read())
            self.assertFalse(os.path.exists(os.path.join(self.ws.data, "error.log")))

    def assert_night_beside_the_screen(self, status, output, smtp):
        """A night that met the open settings screen: archives made, verified and copied
        to C:\\ZIP; nothing mailed or uploaded; status 2, and the log and the summary
        say why."""
        self.assertEqual(2, status, output)
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "error.log")))
        made = sorted(n for n in os.listdir(self.ws.data) if n.upper().endswith(".ZIP"))
        self.assertTrue(made)
        self.assertEqual([], glob.glob(os.path.join(self.ws.data, "*.ZKTMP")))
        for name in made:
            subprocess.run(["unzip", "-tqq", os.path.join(self.ws.data, name)], check=True)
        copies = os.listdir(os.path.join(self.ws.drives, "c", "ZIP"))
        self.assertEqual(made, sorted(n for n in copies if n.upper().endswith(".ZIP")))
        self.assertFalse(os.path.exists(os.path.join(self.ws.drives, "d", "KOPIE")))
        self.assertEqual([], smtp.messages)
        self.assertEqual([], os.listdir(self.ws.ftp_home))
        lines = self.ws.log_lines()
        self.assertIn("alert Error BASE/1001  Open error: blat.dbf (DOS Error 32): answered "
                      "Default (no terminal)", lines)
        why = ("the settings table BLAT.DBF is held by another program (a settings screen "
               "open?): copies go to C:\\ZIP, nothing mailed or uploaded")
        self.assertIn(why, lines)
        self.assertIn("the notice has no mail settings: BLAT.DBF is still held by another "
                      "program", lines)
        with open(os.path.join(self.ws.data, "ZIPKOPIA.LAST"), encoding="utf-8") as f:
            last = json.load(f)
        self.assertEqual(2, last["status"])
        self.assertIn(why, last["warnings"])

    def test_a_night_first_then_the_screen(self):
        """The night runs first; the settings screen opens while its archive is made (the
        night paused there) and holds the table when the night wants the settings."""
        self.ws.generate("--months", "24/12", "--records", "5", "--big-mb", "30")
        with SmtpServer() as smtp, FtpServer(self.ws.ftp_home, "anna", "sekret") as ftp:
            self.save_settings(smtp.port, "anna", "sekret")
            self.ws.install_mailer()
            night = self.ws.start(clock=CLOCK, ftp_port=ftp.port)
            self.addCleanup(lambda: night.poll() is None and (night.send_signal(signal.SIGCONT),
                                                               night.kill()))
            end = time.monotonic() + 60
            while not glob.glob(os.path.join(self.ws.data, "*.ZKTMP")):
                self.assertIsNone(night.poll(), "the night ended before its archive was begun")
                self.assertLess(time.monotonic(), end, "no archive was begun")
                time.sleep(0.002)
            night.send_signal(signal.SIGSTOP)
            term = self.open_screen()  # no lock to meet: the screen opens beside the night
            term.pass_access()
            night.send_signal(signal.SIGCONT)
            status = night.wait(timeout=300)
            self.assert_night_beside_the_screen(status, b"", smtp)
            term.key("Escape", "Enter", "Escape")
            term.wait_for_notice("nie zapisalem")
            self.assertEqual(0, term.wait_exit())
            self.assert_saved(smtp.port, "anna", "sekret")


if __name__ == "__main__":
    unittest.main()
