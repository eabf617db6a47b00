"""End-to-end runs on a real terminal (tmux): what outside programs print stays on the
screen, and the copy alert is answered by the operator."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e_lib"))

import blat_table  # noqa: E402
import zipkopia_e2e as e2e  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, ZAM, POJ, STANDINS, Workspace  # noqa: E402
import servers  # noqa: E402


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        servers.start_for(self, self.ws, ftp=False)

    def start(self):
        blat_table.write(os.path.join(self.ws.data, "BLAT.DBF"), kopie_do="C:\\KOPIE",
                         email_do="anna@example.com", email_z="jan@example.com", haslo="tajne",
                         smtp="127.0.0.1", port=str(self.smtp.port))
        self.ws.install_mailer()
        env = self.ws.env()
        env["PATH"] = STANDINS + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        t = e2e.Tmux(e2e.program(), [], cwd=self.ws.data, env=env)
        self.addCleanup(t.close)
        return t

    def test_mailer_output_stays_and_the_run_goes_on_below_it(self):
        cases = [
            # what, generator arguments, mails, subjects of the last mails on the screen
            ("two mails on one screen", (), 2, ["kopia danych VAT", "kopia NORM"]),
            ("four mails, the screen scrolls", ("--markers", "TORVANK.TXT"), 4,
             ["kopia danych ZAM", "kopia danych POJ", "kopia NORM"]),
        ]
        for what, gen_args, mails, subjects in cases:
            with self.subTest(what):
                ws = self.ws = Workspace()
                self.addCleanup(ws.cleanup)
                self.smtp.messages.clear()
                ws.generate(*gen_args)
                t = self.start()
                self.assertEqual(0, t.wait_exit(60), t.text())
                screen = t.screen()
                sending = [i for i, row in enumerate(screen)
                           if row.startswith("Sending text.txt to")]
                sent = [i for i, row in enumerate(screen) if row == "Mail sent."]
                self.assertGreaterEqual(len(sending), len(subjects), t.text())
                sending, sent = sending[-len(subjects):], sent[-len(subjects):]
                for i, subject in enumerate(subjects):
                    # Each mailer printed four lines where it found the cursor ...
                    self.assertEqual(sending[i] + 3, sent[i], t.text())
                    self.assertEqual("Subject: " + subject, screen[sending[i] + 1], t.text())
                    # ... and the run went two rows down below them for the next one.
                    if i + 1 < len(subjects):
                        self.assertEqual(sent[i] + 3, sending[i + 1], t.text())
                if mails == 2:  # the archive builder's lines are still above them
                    self.assertTrue(any(row.startswith("24\\11\\") for row in screen[:sending[0]]),
                                    t.text())
                self.assertEqual(mails, len(self.smtp.messages))
                t.close()

    def test_missing_side_archive_answered_by_the_operator(self):
        alert = f"Error BASE/2012  Open error: {ZAM}"
        # Default leaves that copy out, so the run ends with status 2; Retry makes it.
        cases = [("Default", "D", 2, False), ("Retry", "R", 0, True), ("Quit", "Q", 1, False)]
        for what, key, status, zam_copied in cases:
            with self.subTest(what):
                ws = self.ws = Workspace()
                self.addCleanup(ws.cleanup)
                self.smtp.messages.clear()
                ws.generate("--markers", "TORVANK.TXT")
                # The missing one's mail fails; the late archive is a stand-in file, which
                # the re-check of old copies would rightly find no archive.
                ws.settings("[delivery]\nretry_minutes = 0\n[recheck]\nbudget_mb = off\n")
                fv_zam = os.path.join(ws.data, "FV_ZAM")
                for f in os.listdir(fv_zam):
                    os.remove(os.path.join(fv_zam, f))
                os.rmdir(fv_zam)
                t = self.start()
                t.wait_for(alert[:60], timeout=30)
                self.assertIn("(DOS Error 2)", t.text())
                if key == "R":  # the archive turns up before the operator retries
                    with open(os.path.join(ws.data, ZAM), "wb") as f:
                        f.write(b"late archive")
                t.send(key)
                self.assertEqual(status, t.wait_exit(60), t.text())
                kopie = ws.drive_path("C:\\KOPIE")
                self.assertTrue(os.path.exists(os.path.join(kopie, MAIN)))
                self.assertEqual(zam_copied, os.path.exists(os.path.join(kopie, ZAM)))
                log = os.path.join(ws.data, "error.log")
                if status == 1:
                    with open(log, "rb") as f:
                        self.assertIn(alert.encode(), f.read())
                    self.assertFalse(os.path.exists(os.path.join(kopie, POJ)))
                    # No archive is mailed; the notice tells of the Quit.
                    self.assertEqual([(False, True)],
                                     [(m["Subject"].startswith("kopia"),
                                       m["Subject"].endswith(": 24\\11 status 1, stopped on an error"))
                                      for m in self.smtp.messages])
                else:
                    self.assertFalse(os.path.exists(log))
                    with open(os.path.join(ws.data, "ZIPKOPIA.LOG"), "rb") as f:
                        run_log = f.read().decode("utf-8")
                    self.assertIn(f"alert {alert} (DOS Error 2): answered {what}\r\n", run_log)
                    self.assertTrue(run_log.endswith(f"end status {status}\r\n"), run_log)
                    self.assertTrue(os.path.exists(os.path.join(kopie, POJ)))
                    # Every archive is mailed by name, the missing one too: the mailer
                    # cannot attach it and no mail arrives for it after Default.
                    subjects = [m["Subject"] for m in self.smtp.messages]
                    self.assertEqual(zam_copied, "kopia danych ZAM" in subjects, subjects)
                    self.assertIn("kopia danych POJ", subjects)
                t.close()


if __name__ == "__main__":
    run_env.unittest_main()
