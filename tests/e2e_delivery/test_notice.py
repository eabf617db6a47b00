"""End-to-end runs that tell the world how the night went: the summary ZIPKOPIA.LAST
that monitoring tools read, checked as JSON against the fields the README describes, on
every ending (status 0, 1 and 2) and after a run killed on the way; the notice mail
through the real mailer stand-in to a real SMTP server; the check-in ping through curl to a
recording HTTP server."""
import json
import os
import re
import http.server
import signal
import socket
import sys
import threading
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, NOR, Workspace  # noqa: E402
from servers import FtpServer, SmtpServer  # noqa: E402
from test_outcomes import wait_until  # noqa: E402

ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")


class RunTest(unittest.TestCase):
    """A data directory with the month 24\\11 and the mailer stand-in."""

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()
        self.ws.install_mailer()

    smtp_class = SmtpServer

    def servers(self, ftp_password="sekret"):
        """The mail and FTP servers (user anna; the upload is refused unless the password
        is sekret) and the settings table pointing at them."""
        self.smtp = self.smtp_class().__enter__()
        self.addCleanup(self.smtp.__exit__)
        self.ftp = FtpServer(self.ws.ftp_home, "anna", ftp_password).__enter__()
        self.addCleanup(self.ftp.__exit__)
        self.write_table()

    def write_table(self):
        blat_table.write_for_servers(self.ws.data, self.smtp.port)

    def run_program(self, *args, **extra):
        result = self.ws.run(*args, ftp_port=self.ftp.port, extra=extra)
        self.log = self.ws.log_lines()
        return result

    def assert_secret_nowhere(self, secret, output=b""):
        """The secret is in no file of the workspace but ZIPKOPIA.INI, and not in output."""
        ini = os.path.join(self.ws.data, "ZIPKOPIA.INI")
        for folder, _, files in os.walk(self.ws.root):
            for name in files:
                path = os.path.join(folder, name)
                if path != ini:
                    self.assertNotIn(secret.encode(), self.ws.read(path), path)
        self.assertNotIn(secret.encode(), output)

    def assert_on_no_command_line(self, proc, secret):
        """Watches every process's command line until proc ends: the secret is on none;
        curl, handed its config file, was seen running."""
        seen_curl = False
        while proc.poll() is None:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmdline = f.read()
                except OSError:
                    continue
                self.assertNotIn(secret.encode(), cmdline)
                seen_curl |= b"zkping.cfg" in cmdline
            time.sleep(0.05)
        self.assertTrue(seen_curl, "curl was never seen running")

    def summary_bytes(self):
        return self.ws.read(self.ws.data, "ZIPKOPIA.LAST")

    def summary(self):
        """The summary parsed as JSON, with the fields and types the README gives."""
        s = json.loads(self.summary_bytes().decode("utf-8"))
        self.assertEqual({"version", "office", "mode", "month", "start", "end", "status",
                          "last_success", "archives", "suspect_tables", "tables_left_out",
                          "recheck", "warnings"}, set(s))
        self.assertRegex(s["version"], r"^\d+\.\d+\.\d+$")
        self.assertTrue(s["office"])
        self.assertRegex(s["start"], ISO)
        self.assertRegex(s["end"], ISO)
        self.assertLessEqual(s["start"], s["end"])
        self.assertIn(s["status"], (0, 1, 2))
        for a in s["archives"]:
            self.assertEqual({"name", "entries", "bytes", "verified", "copies", "mail", "upload",
                              "rclone"},
                             set(a))
            for c in a["copies"]:
                self.assertEqual({"path", "outcome", "detail"}, set(c))
                self.assertIn(c["outcome"], ("verified", "not made"))
            if a["mail"] is not None:
                self.assertIn(a["mail"]["outcome"], ("sent", "failed"))
            if a["upload"] is not None:
                self.assertIn(a["upload"]["outcome"], ("confirmed", "not confirmed",
                                                       "not confirmable", "not checked"))
                self.assertIsInstance(a["upload"]["confirmed_bytes"], int)
        return s


class SummaryTest(RunTest):
    def test_a_good_night(self):
        self.servers()
        self.ws.settings("\ufeff[run]\r\noffice = Biuro Łódź ; the name in the summary\r\n")
        result = self.run_program()
        self.assertEqual(0, result.returncode, self.log)
        s = self.summary()
        self.assertEqual("Biuro Łódź", s["office"])
        self.assertEqual("unattended", s["mode"])
        self.assertEqual("2024-11", s["month"])
        self.assertTrue(s["start"].startswith("2024-12-03T09:15:"))
        self.assertEqual(0, s["status"])
        self.assertEqual(s["end"], s["last_success"])
        self.assertEqual([MAIN, NOR], [a["name"] for a in s["archives"]])
        main = s["archives"][0]
        self.assertIn(f"archive {MAIN}: {main['entries']} entries, {main['bytes']} bytes, "
                      "verified", self.log)
        self.assertTrue(main["verified"])
        self.assertGreater(main["entries"], 0)
        self.assertEqual([{"path": f"C:\\KOPIE\\{MAIN}", "outcome": "verified", "detail": ""}],
                         main["copies"])
        self.assertEqual({"outcome": "sent", "detail": "mailer exit status 0"}, main["mail"])
        size = os.path.getsize(os.path.join(self.ws.data, MAIN))
        self.assertEqual({"outcome": "confirmed", "confirmed_bytes": size, "detail": ""},
                         main["upload"])
        self.assertIsNone(s["archives"][1]["upload"])
        self.assertEqual([], s["tables_left_out"])
        self.assertEqual([], s["warnings"])
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "ZIPKOPIA.LAST.ZKTMP")))

    def test_a_failed_night_keeps_the_last_success(self):
        self.servers()
        self.assertEqual(0, self.run_program().returncode)
        good = self.summary()
        # The next night the mail server refuses and the settings file has a typo.
        self.smtp.refuse = "552 mailbox full"
        self.ws.settings("[run]\nthreds = 2\n[delivery]\ntries = 1\n")
        result = self.ws.run(clock="2024-12-04 09:15:00", ftp_port=self.ftp.port)
        self.assertEqual(2, result.returncode)
        s = self.summary()
        self.assertEqual(2, s["status"])
        self.assertEqual(good["end"], s["last_success"])
        self.assertNotEqual(s["end"], s["last_success"])
        self.assertEqual("failed", s["archives"][0]["mail"]["outcome"])
        self.assertEqual("mailer exit status 1", s["archives"][0]["mail"]["detail"])
        self.assertEqual(["ZIPKOPIA.INI line 2: unknown key threds in [run], ignored"],
                         s["warnings"])

    def test_a_quit_run(self):
        self.smtp = SmtpServer().__enter__()
        self.addCleanup(self.smtp.__exit__)
        # A table of an older layout stops the settings load: Quit, status 1, unattended.
        old = [f for f in blat_table.FIELDS if f[0] != "HASLO_FTP"]
        with mock.patch.object(blat_table, "FIELDS", old):
            self.write_table()
        result = self.ws.run()
        self.assertEqual(1, result.returncode)
        s = self.summary()
        self.assertEqual(1, s["status"])
        self.assertIsNone(s["last_success"])
        self.assertTrue(s["archives"][0]["verified"])
        self.assertEqual([], s["archives"][0]["copies"])
        # The mail settings were loaded before the layout failed: the notice goes.
        self.assertEqual([f"zipkopia {socket.gethostname()}: 24\\11 status 1, stopped on an error"],
                         [m["Subject"] for m in self.smtp.messages])

    def test_a_killed_run_leaves_the_summary_as_it_was(self):
        self.servers()
        self.assertEqual(0, self.run_program().returncode)
        before = self.summary_bytes()
        pids = os.path.join(self.ws.root, "pids")
        proc = self.ws.start(ftp_port=self.ftp.port, clock="2024-12-05 09:15:00",
                             extra={"BLAT_STANDIN_HANG": "kopia danych VAT",
                                    "BLAT_STANDIN_PIDS": pids})
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assertTrue(wait_until(lambda: os.path.exists(pids)))
        proc.send_signal(signal.SIGKILL)
        proc.wait(30)
        with open(pids) as f:
            for pid in f.read().split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.assertEqual(before, self.summary_bytes())


class NoticeSmtp(SmtpServer):
    """Refuses the notices alone when refuse_notices is set."""
    refuse_notices = False

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_notices and b"Subject: zipkopia " in envelope.content:
            return "554 no notices here"
        return await super().handle_DATA(server, session, envelope)


class NoticeTest(RunTest):
    smtp_class = NoticeSmtp

    def notices(self):
        return [m for m in self.smtp.messages if m["Subject"].startswith("zipkopia ")]

    def last_block(self):
        with open(os.path.join(self.ws.data, "ZIPKOPIA.LOG"), encoding="utf-8") as f:
            return f.read().split("\n\n")[-1].splitlines()

    def test_a_failed_night_sends_one_notice_with_the_log_block(self):
        self.servers(ftp_password="other")  # the upload is refused: status 2
        self.ws.settings("[delivery]\nretry_minutes = 0\n")
        result = self.run_program()
        self.assertEqual(2, result.returncode)
        notices = self.notices()
        self.assertEqual(1, len(notices), [m["Subject"] for m in self.smtp.messages])
        notice = notices[0]
        self.assertEqual(f"zipkopia {socket.gethostname()}: 24\\11 status 2, "
                         "1 upload not confirmed", notice["Subject"])
        self.assertEqual("anna@example.com", notice["To"])
        self.assertFalse(list(notice.iter_attachments()))
        block = self.last_block()
        self.assertEqual("notice mailed to anna@example.com", block[-2][20:])
        self.assertEqual("end status 2", block[-1][20:])
        body = notice.get_content().replace("\r\n", "\n").rstrip("\n").split("\n")
        self.assertEqual(block[:-2], body)
        # The notice went after every other mail, with a body file of its own, now gone;
        # text.txt keeps the last archive mail's body.
        self.assertEqual(notice, self.smtp.messages[-1])
        self.assertFalse(os.path.exists(os.path.join(self.ws.data, "zknotice.txt")))
        text = self.ws.read(self.ws.data, "text.txt")
        self.assertTrue(text.endswith(b" kopia danych " + NOR.encode() + b"\r\n\r\n"), text)

    def test_the_mailer_is_found_in_any_letter_case(self):
        """BLAT.EXE in capitals: every mail command line names it blat.exe, and the shell
        finds it so: the archives and the notice all go."""
        self.servers()
        os.rename(os.path.join(self.ws.data, "blat.exe"), os.path.join(self.ws.data, "BLAT.EXE"))
        self.ws.settings("[notice]\nwhen = always\n")
        self.assertEqual(0, self.run_program().returncode, self.log)
        self.assertEqual(["kopia danych VAT", "kopia NORM", f"zipkopia {socket.gethostname()}: "
                          "24\\11 status 0, all done"],
                         [m["Subject"] for m in self.smtp.messages])

    def test_a_good_night_sends_none_unless_always(self):
        self.servers()
        self.assertEqual(0, self.run_program().returncode)
        self.assertEqual([], self.notices())
        self.assertFalse([line for line in self.log if "notice" in line])
        self.ws.settings("[notice]\nwhen = always\nto = it@example.com\n[run]\noffice = BIURO-1\n")
        self.assertEqual(0, self.run_program().returncode)
        notices = self.notices()
        self.assertEqual(["zipkopia BIURO-1: 24\\11 status 0, all done"],
                         [m["Subject"] for m in notices])
        self.assertEqual("it@example.com", notices[0]["To"])

    def test_never_sends_none(self):
        self.servers(ftp_password="other")
        self.ws.settings("[notice]\nwhen = never\n[delivery]\nretry_minutes = 0\n")
        self.assertEqual(2, self.run_program().returncode)
        self.assertEqual([], self.notices())

    def test_a_refused_notice_is_logged_and_changes_no_status(self):
        self.servers()
        self.smtp.refuse_notices = True
        self.ws.settings("[notice]\nwhen = always\n")
        self.assertEqual(0, self.run_program().returncode)
        self.assertEqual("notice NOT mailed: mailer exit status 1", self.log[-2])
        self.assertEqual("end status 0", self.log[-1])
        self.assertEqual(0, self.summary()["status"])

    def test_without_mail_settings_the_log_says_so_once(self):
        self.servers()
        os.remove(os.path.join(self.ws.data, "blat.exe"))
        self.ws.settings("[notice]\nwhen = always\n")
        self.assertEqual(0, self.run_program().returncode)
        self.assertEqual(1, len([line for line in self.log if "notice" in line]))
        self.assertTrue(self.log[-2].startswith("notice NOT mailed: no mail settings"))


TOKEN = "0f3c9e1d-secret-check-in-token"


class CheckInServer:
    """A real HTTP server on 127.0.0.1 that records each request as (method, path, body).
    delay: seconds it waits before answering a path ending in /start (every path with
    delay_all)."""

    def __init__(self, delay=0, delay_all=False):
        self.requests = []
        self.delay = delay
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if delay_all or self.path.endswith("/start"):
                    time.sleep(outer.delay)
                outer.requests.append((self.command, self.path, body))
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"OK")

            do_GET = do_POST = do_HEAD = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


class PingTest(RunTest):

    def check_in(self, port):
        self.ws.settings(f"[notice]\nping = http://127.0.0.1:{port}/ping/{TOKEN}/\n"
                         "[delivery]\nretry_minutes = 0\n")

    def assert_token_nowhere(self, output=b""):
        self.assert_secret_nowhere(TOKEN, output)

    def test_a_failed_night_checks_in_at_start_and_with_its_status_and_log(self):
        self.servers(ftp_password="other")
        server = CheckInServer()
        self.addCleanup(server.close)
        self.check_in(server.port)
        result = self.run_program()
        self.assertEqual(2, result.returncode)
        self.assertEqual([("GET", f"/ping/{TOKEN}/start"), ("POST", f"/ping/{TOKEN}/2")],
                         [r[:2] for r in server.requests])
        self.assertEqual("check-in start: sent", self.log[1])
        self.assertEqual("check-in 2: sent", self.log[-2])
        self.assertEqual("end status 2", self.log[-1])
        body = server.requests[1][2].decode("utf-8").splitlines()
        self.assertEqual(self.log[:-2], [line[20:] for line in body])
        self.assertTrue(body[0].startswith("2024-12-03 09:15:"))
        self.assert_token_nowhere(result.stdout + result.stderr)

    def test_the_address_is_on_no_command_line_while_curl_runs(self):
        self.servers()
        server = CheckInServer(delay=3)
        self.addCleanup(server.close)
        self.check_in(server.port)
        proc = self.ws.start(ftp_port=self.ftp.port)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assert_on_no_command_line(proc, TOKEN)
        self.assertEqual(0, proc.returncode)
        self.assertEqual(2, len(server.requests))
        self.assert_token_nowhere()

    def test_an_unreachable_monitor_delays_the_run_by_its_limit_at_most(self):
        self.servers()
        silent = socket.socket()  # connections wait in its queue, never answered
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.addCleanup(silent.close)
        self.check_in(silent.getsockname()[1])
        began = time.monotonic()
        result = self.run_program()
        took = time.monotonic() - began
        self.assertEqual(0, result.returncode, self.log)
        self.assertEqual(["check-in start NOT sent: curl exit status 28",
                          "check-in 0 NOT sent: curl exit status 28"],
                         [line for line in self.log if line.startswith("check-in")])
        self.assertLess(took, 2 * 10 + 15)  # two calls of at most 10 seconds each
        self.assertGreaterEqual(took, 2 * 10 - 1)
        self.assert_token_nowhere(result.stdout + result.stderr)


if __name__ == "__main__":
    run_env.unittest_main()
