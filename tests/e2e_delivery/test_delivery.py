"""End-to-end runs of the built program: archives copied, mailed through the mailer
stand-in to a real SMTP server and uploaded through the FTP client stand-in to a real FTP
server, all on 127.0.0.1."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, ZAM, POJ, NOR, Workspace  # noqa: E402
import servers  # noqa: E402


class DeliveryTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        servers.start_for(self, self.ws)

    def settings(self, **overrides):
        values = dict(kopie_do="C:\\KOPIE", email_do="anna@example.com",
                      email_z="jan@example.com", haslo="tajne", smtp="127.0.0.1",
                      port=str(self.smtp.port), adres_ftp="127.0.0.1", user_ftp="anna",
                      haslo_ftp="sekret")
        values.update(overrides)
        blat_table.write(os.path.join(self.ws.data, "BLAT.DBF"), **values)

    def run_program(self, *args):
        result = self.ws.run(*args, ftp_port=self.ftp.port)
        self.output = result.stdout.decode("utf-8", "replace")
        return result

    def attachment(self, msg):
        parts = [p for p in msg.iter_attachments()]
        self.assertEqual(1, len(parts))
        return parts[0].get_filename(), parts[0].get_content()

    def assert_copied(self, folder, names):
        for name in names:
            self.assertEqual(self.ws.read(self.ws.data, name),
                             self.ws.read(self.ws.drive_path(folder), name), name)

    def test_full_run_copies_mails_and_uploads(self):
        self.ws.generate("--markers", "TORVANK.TXT")
        self.ws.install_mailer()
        self.settings()

        result = self.run_program()

        self.assertEqual(0, result.returncode, self.output)
        archives = [MAIN, ZAM, POJ, NOR]
        self.assert_copied("C:\\KOPIE", archives)
        subjects = ["kopia danych VAT", "kopia danych ZAM", "kopia danych POJ", "kopia NORM"]
        self.assertEqual(subjects, [m["Subject"] for m in self.smtp.messages], self.output)
        for msg, name in zip(self.smtp.messages, archives):
            self.assertEqual("anna@example.com", msg["To"])
            self.assertEqual("jan@example.com", msg["From"])
            filename, content = self.attachment(msg)
            self.assertEqual(name, filename)
            self.assertEqual(self.ws.read(self.ws.data, name), content, name)
            body = msg.get_body(("plain",)).get_content()
            self.assertRegex(body, r"^03\.12\.2024, 09:1\d:\d\d kopia danych " + name + r"\s*$")
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))
        self.assertEqual([MAIN], os.listdir(self.ws.ftp_home))
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "ftp1.txt")))
        text = self.ws.read(self.ws.data, "text.txt")
        self.assertTrue(text.endswith(b" kopia danych " + NOR.encode() + b"\r\n\r\n"), text)
        log = self.ws.log_lines()
        self.assertEqual([f"mail {name} to anna@example.com: try 1 of 3: mailer exit status 0"
                          for name in archives],
                         [line for line in log
                          if line.startswith("mail ") and "time limit" not in line])
        size = len(self.ws.read(self.ws.data, MAIN))
        self.assertIn(f"ftp {MAIN} to 127.0.0.1: try 1 of 3: uploaded, confirmed {size} bytes",
                      log)
        for name in ("ftp2.txt", "ftp2out.txt"):
            self.assertFalse(os.path.exists(os.path.join(self.ws.data, name)), name)

    def test_gate_and_no_settings(self):
        cases = [
            # what, settings (None: no BLAT.DBF), mailer installed, copy folder, mails, upload
            ("no mailer", {}, False, "C:\\KOPIE", False, True),
            ("empty port", {"port": ""}, True, "C:\\KOPIE", False, True),
            ("only an FTP address",
             {"kopie_do": "", "email_do": "", "email_z": "", "haslo": "", "smtp": "", "port": ""},
             True, "C:\\ZIP", False, True),
            ("no settings table", None, True, "C:\\ZIP", False, False),
        ]
        for what, settings, mailer, folder, mails, upload in cases:
            with self.subTest(what):
                ws = Workspace()
                try:
                    self.ws = ws
                    ws.ftp_home = self.ftp.home  # the server's home stays the first one
                    for f in os.listdir(self.ftp.home):
                        os.remove(os.path.join(self.ftp.home, f))
                    self.smtp.messages.clear()
                    ws.generate()
                    if mailer:
                        ws.install_mailer()
                    if settings is not None:
                        self.settings(**settings)
                    result = self.run_program()
                    self.assertEqual(0, result.returncode, self.output)
                    self.assert_copied(folder, [MAIN, NOR])
                    self.assertEqual(mails, bool(self.smtp.messages))
                    self.assertEqual(mails, bool(ws.mailer_calls()))
                    self.assertEqual([MAIN] if upload else [], os.listdir(self.ftp.home))
                    self.assertFalse(os.path.exists(os.path.join(ws.data, "ftp1.txt")))
                    self.assertEqual(mails, os.path.exists(os.path.join(ws.data, "text.txt")))
                finally:
                    ws.cleanup()

    def test_settings_values_run_nothing(self):
        self.ws.generate()
        self.ws.install_mailer()
        values = {
            "email_do": "& echo x > pwned.txt",
            "email_z": "jan kowalski|touch pwned2.txt",
            "haslo": "a<pwned3.txt b>pwned4.txt",
            "adres_ftp": "127.0.0.1 & echo x > pwned5.txt",
        }
        self.settings(**values)
        self.ws.settings("[delivery]\ntries = 1\n")  # each command line once

        result = self.run_program()

        # No such FTP host: the upload is not confirmed.
        self.assertEqual(2, result.returncode, self.output)
        calls = self.ws.mailer_calls()
        self.assertEqual(3, len(calls))  # main and shared-tables archives, the notice
        for argv in calls[:2]:
            self.assertEqual(17, len(argv), argv)
            self.assertEqual(values["email_do"], argv[2])
            self.assertEqual(values["email_z"], argv[10])
            self.assertEqual(values["email_z"], argv[12])
            self.assertEqual(values["haslo"], argv[14])
        notice = calls[2]  # no attachment: two arguments fewer
        self.assertEqual(15, len(notice), notice)
        self.assertEqual(values["email_do"], notice[2])
        self.assertEqual(values["email_z"], notice[8])
        self.assertEqual(values["email_z"], notice[10])
        self.assertEqual(values["haslo"], notice[12])
        for folder, _, files in os.walk(self.ws.root):
            self.assertFalse([f for f in files if f.startswith("pwned")], folder)
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "ftp1.txt")))

    def test_missing_side_archive_without_a_terminal_delivers_the_rest(self):
        # TORVANK.TXT asks for the side archives, but FV_ZAM holds a single DOW*.DBF: too
        # few for an archive, so its copy cannot open it. Without a terminal that copy is
        # skipped (Default) and logged; the other archives are still copied, mailed and
        # uploaded, and the run ends with status 2.
        self.ws.generate("--markers", "TORVANK.TXT")
        self.ws.install_mailer()
        self.settings()
        self.ws.settings("[delivery]\nretry_minutes = 0\n")  # the missing one's mail fails
        os.remove(os.path.join(self.ws.data, "FV_ZAM", "DOW002.DBF"))

        result = self.run_program()

        self.assertEqual(2, result.returncode, self.output)
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, ZAM)))
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "error.log")))
        kopie = self.ws.drive_path("C:\\KOPIE")
        self.assert_copied("C:\\KOPIE", [MAIN, POJ, NOR])
        self.assertFalse(os.path.exists(os.path.join(kopie, ZAM)))
        # The missing archive's mail is attempted by name, as always, and cannot go.
        subjects = [m["Subject"] for m in self.smtp.messages]
        self.assertEqual(["kopia danych VAT", "kopia danych POJ", "kopia NORM"], subjects[:3])
        self.assertEqual(4, len(subjects))
        self.assertRegex(subjects[3], r"^zipkopia .*: 24\\11 status 2, ")  # the notice
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))
        log = self.ws.read(self.ws.data, "ZIPKOPIA.LOG").decode("utf-8")
        self.assertIn(f"alert Error BASE/2012  Open error: {ZAM} (DOS Error 2): "
                      "answered Default (no terminal)\r\n", log)
        self.assertIn(f"copy C:\\KOPIE\\{ZAM} NOT made: Open error {ZAM} (DOS Error 2)\r\n",
                      log)
        for name in (MAIN, POJ, NOR):
            self.assertIn(f"copy C:\\KOPIE\\{name} verified\r\n", log)
        self.assertTrue(log.endswith("end status 2\r\n"), log)


if __name__ == "__main__":
    run_env.unittest_main()
