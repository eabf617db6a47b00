"""End-to-end runs that go wrong on the way out: a mail the server refuses, an FTP server
that is down, an upload stored short, a mailer that never ends, a planted script name,
and runs ended by force during the upload. Each run is checked by its exit status, its
log (ZIPKOPIA.LOG) and what it leaves on disk."""
import json
import os
import signal
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, NOR, Workspace  # noqa: E402
from servers import FtpServer, SmtpServer  # noqa: E402

FTP = f"ftp {MAIN} to 127.0.0.1: "
SECRETS = ("ftp1.txt", "ftp2.txt", "ftp2out.txt")


def alive(pid):
    """True while the process exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except FileNotFoundError:
        return False
    return text[text.rindex(")") + 2] != "Z"


def wait_until(condition, timeout=60):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


class OutcomeTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()
        self.ws.install_mailer()
        self.ws.settings("[delivery]\ntries = 1\n")  # each fault as one try meets it
        self.ftp_log = os.path.join(self.ws.root, "ftp-calls.jsonl")

    def servers(self, refuse=None, keep=None):
        self.smtp = SmtpServer(refuse=refuse).__enter__()
        self.addCleanup(self.smtp.__exit__)
        self.ftp = FtpServer(self.ws.ftp_home, "anna", "sekret", keep=keep).__enter__()
        self.addCleanup(self.ftp.__exit__)
        blat_table.write_for_servers(self.ws.data, self.smtp.port)

    def env(self, **extra):
        return dict(ftp_port=self.ftp.port, extra={"FTP_STANDIN_LOG": self.ftp_log, **extra})

    def run_program(self, *args, **extra):
        result = self.ws.run(*args, **self.env(**extra))
        self.output = result.stdout.decode("utf-8", "replace")
        self.log = self.ws.log_lines()
        return result

    def size(self, name):
        return os.path.getsize(os.path.join(self.ws.data, name))

    def ftp_calls(self):
        if not os.path.exists(self.ftp_log):
            return []
        with open(self.ftp_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def assert_no_secrets_left(self):
        for name in SECRETS:
            self.assertFalse(os.path.lexists(os.path.join(self.ws.data, name)), name)

    def mail_lines(self):
        return [line for line in self.log
                if line.startswith("mail ") and ": time limit " not in line]

    def test_mail_refused_by_the_server(self):
        self.servers(refuse="552 5.3.4 message size exceeds fixed maximum message size")

        result = self.run_program()

        self.assertEqual(2, result.returncode, self.output)
        self.assertEqual([f"mail {MAIN} to anna@example.com: mailer exit status 1",
                          f"mail {NOR} to anna@example.com: mailer exit status 1"],
                         self.mail_lines())
        self.assertIn("552", self.output)  # the mailer told the operator why
        self.assertEqual([], self.smtp.messages)
        # The rest of the delivery went on.
        self.assertIn(FTP + f"uploaded, confirmed {self.size(MAIN)} bytes", self.log)
        self.assertEqual("end status 2", self.log[-1])
        self.assert_no_secrets_left()

    def test_ftp_server_down(self):
        self.servers()
        self.ftp.__exit__()  # stopped before the run; its port stays in the settings

        result = self.run_program()

        self.assertEqual(2, result.returncode, self.output)
        self.assertIn(FTP + "client exit status 0", self.log)  # the client says nothing
        refused = [line for line in self.log if line.startswith(FTP + "upload NOT confirmed: ")]
        self.assertEqual(1, len(refused), self.log)
        self.assertIn("Connection refused", refused[0])
        self.assertEqual(3, len(self.smtp.messages))  # two archives, then the notice
        self.assertTrue(self.smtp.messages[-1]["Subject"].endswith(
            ": 24\\11 status 2, 1 upload not confirmed"))
        self.assertEqual([], os.listdir(self.ws.ftp_home))
        self.assertEqual("end status 2", self.log[-1])
        self.assert_no_secrets_left()

    def test_upload_stored_short(self):
        self.servers(keep=100)

        result = self.run_program()

        self.assertEqual(2, result.returncode, self.output)
        self.assertEqual(100, os.path.getsize(os.path.join(self.ws.ftp_home, MAIN)))
        self.assertIn(FTP + f"upload NOT confirmed: the server has 100 bytes, the archive "
                      f"{self.size(MAIN)}", self.log)
        self.assertEqual("end status 2", self.log[-1])
        # The size query printed nothing on the screen.
        self.assertNotIn("213", self.output)
        self.assert_no_secrets_left()

    def test_mailer_that_never_ends(self):
        self.servers()
        pids_file = os.path.join(self.ws.root, "hung.pids")

        result = self.run_program(ZIPKOPIA_COMMAND_SECONDS="3",
                                  BLAT_STANDIN_HANG="kopia danych VAT",
                                  BLAT_STANDIN_PIDS=pids_file)

        self.assertEqual(2, result.returncode, self.output)
        self.assertEqual([f"mail {MAIN} to anna@example.com: mailer still running at the time "
                          "limit of 3 seconds, ended",
                          f"mail {NOR} to anna@example.com: mailer exit status 0"],
                         self.mail_lines())
        subjects = [m["Subject"] for m in self.smtp.messages]
        self.assertEqual("kopia NORM", subjects[0])
        self.assertEqual(2, len(subjects))
        self.assertTrue(subjects[1].endswith(": 24\\11 status 2, 1 mail failed"), subjects)
        self.assertIn(FTP + f"uploaded, confirmed {self.size(MAIN)} bytes", self.log)
        # The hung mailer and the process it started are both gone.
        with open(pids_file) as f:
            pids = [int(p) for p in f.read().split()]
        self.assertEqual(2, len(pids))
        for pid in pids:
            self.assertTrue(wait_until(lambda: not alive(pid), 10), f"{pid} still runs")

    def test_scripts_made_new_and_owner_only(self):
        # A link planted under each name, pointing at a file the run must not write.
        self.servers()
        target = os.path.join(self.ws.root, "planted-target")
        with open(target, "wb") as f:
            f.write(b"original")
        for name in SECRETS + ("text.txt",):
            os.symlink(target, os.path.join(self.ws.data, name))

        result = self.run_program()

        self.assertEqual(0, result.returncode, self.output)
        with open(target, "rb") as f:
            self.assertEqual(b"original", f.read())
        calls = self.ftp_calls()
        self.assertEqual(["ftp1.txt", "ftp2.txt"], [c["script"] for c in calls])
        for call in calls:  # as the client found them while it ran
            self.assertEqual(0o600, call["mode"], call["script"])
            self.assertTrue(call["bytes"].startswith("user anna"), call)
        self.assertIn(FTP + f"uploaded, confirmed {self.size(MAIN)} bytes", self.log)
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))
        text = os.path.join(self.ws.data, "text.txt")
        self.assertFalse(os.path.islink(text))
        self.assertTrue(self.ws.read(text).endswith(NOR.encode() + b"\r\n\r\n"))
        self.assert_no_secrets_left()

    def start_hanging_upload(self):
        """The program in the background, its FTP client hanging in the upload; answers the
        program's process and the client's process id once the client has read ftp1.txt."""
        ready = os.path.join(self.ws.root, "ftp.ready")
        if os.path.exists(ready):
            os.remove(ready)
        proc = self.ws.start(**self.env(FTP_STANDIN_HANG="ftp1.txt", FTP_STANDIN_READY=ready))
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.assertTrue(wait_until(lambda: os.path.exists(ready) and os.path.getsize(ready)),
                        "the FTP client never started")
        with open(ready) as f:
            client = int(f.read())
        self.addCleanup(lambda: alive(client) and os.kill(client, signal.SIGKILL))
        script = os.path.join(self.ws.data, "ftp1.txt")
        self.assertEqual(0o600, stat.S_IMODE(os.stat(script).st_mode))
        return proc, client

    def test_ended_by_a_signal_during_the_upload(self):
        self.servers()
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                proc, client = self.start_hanging_upload()
                proc.send_signal(sig)
                self.assertEqual(-sig, proc.wait(60))
                self.assert_no_secrets_left()
                self.assertTrue(wait_until(lambda: not alive(client), 10),
                                "the FTP client outlived the run")

    def test_killed_during_the_upload_then_the_next_run(self):
        self.servers()
        proc, client = self.start_hanging_upload()
        proc.kill()
        proc.wait(60)
        os.kill(client, signal.SIGKILL)  # nobody is left to end it
        self.assertTrue(os.path.exists(os.path.join(self.ws.data, "ftp1.txt")))

        # The next run has no month to back up and ends at once, without any delivery.
        result = self.run_program("01.99")

        self.assertEqual(0, result.returncode, self.output)
        self.assertIn("BRAK BAZ 99\\01", self.output)
        self.assertIn("removed ftp1.txt, left by an earlier run that did not end", self.log)
        self.assert_no_secrets_left()


if __name__ == "__main__":
    run_env.unittest_main()
