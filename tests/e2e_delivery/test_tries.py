"""End-to-end runs on a flaky or slow line: a mail server that refuses the first mail, an
FTP server that drops the first connection or stores the first upload short, a throttled
FTP server, and an FTP client that hangs. Deliveries are tried again (the waits set to a
second in ZIPKOPIA.INI), and each command's time limit grows with what it sends: here the
test hook ZIPKOPIA_COMMAND_RULE scales the rule down to a floor of 3 seconds."""
import math
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
import run_env  # noqa: E402
from run_env import MAIN, NOR, Workspace  # noqa: E402
import servers  # noqa: E402

FTP = f"ftp {MAIN} to 127.0.0.1: "
MAIL = f"mail {MAIN} to anna@example.com: "
FLOOR = 3  # seconds: the scaled rule's floor, and so the old fixed limit at this scale


class TriesTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()
        self.ws.install_mailer()

    def servers(self, smtp=None, ftp=None):
        servers.start_for(self, self.ws, smtp_options=smtp, ftp_options=ftp)
        blat_table.write_for_servers(self.ws.data, self.smtp.port)

    def run_program(self, **extra):
        start = time.monotonic()
        result = self.ws.run(ftp_port=self.ftp.port, extra=extra)
        self.seconds = time.monotonic() - start
        self.output = result.stdout.decode("utf-8", "replace")
        self.log = self.ws.log_lines()
        return result

    def size(self, name):
        return os.path.getsize(os.path.join(self.ws.data, name))

    def lines(self, prefix):
        return [line for line in self.log if line.startswith(prefix)]

    def test_a_mail_refused_once_goes_on_the_second_try(self):
        self.servers(smtp={"refuse_first": 1})
        self.ws.settings("[delivery]\nretry_minutes = 0.02\n")  # 1.2 s: a second

        result = self.run_program()

        self.assertEqual(0, result.returncode, self.output)
        limit = self.lines(MAIL + "try 1 of 3: time limit ")
        self.assertEqual(1, len(limit), self.log)
        self.assertEqual([MAIL + "try 1 of 3: mailer exit status 1",
                          MAIL + "waiting 1 second before try 2 of 3",
                          MAIL + "try 2 of 3: mailer exit status 0"],
                         [line for line in self.lines(MAIL) if "time limit" not in line])
        self.assertIn(f"mail {NOR} to anna@example.com: try 1 of 3: mailer exit status 0",
                      self.log)
        self.assertEqual(["kopia danych VAT", "kopia NORM"],
                         [m["Subject"] for m in self.smtp.messages])  # and no notice
        self.assertEqual("end status 0", self.log[-1])

    def test_a_connection_dropped_then_the_upload_confirmed_on_try_2(self):
        self.servers(ftp={"drop_first": 1})
        self.ws.settings("[delivery]\nretry_minutes = 0.02\n")

        result = self.run_program()

        self.assertEqual(0, result.returncode, self.output)
        self.assertEqual(1, len(self.lines(FTP + "try 1 of 3: upload NOT confirmed: ")),
                         self.log)
        self.assertIn(FTP + "waiting 1 second before try 2 of 3", self.log)
        self.assertIn(FTP + f"try 2 of 3: uploaded, confirmed {self.size(MAIN)} bytes",
                      self.log)
        self.assertEqual([], self.lines(FTP + "try 3"))
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))
        self.assertEqual("end status 0", self.log[-1])

    def test_a_retried_upload_replaces_the_short_file_under_its_name(self):
        self.servers(ftp={"keep": 100, "keep_uploads": 1})
        self.ws.settings("[delivery]\nretry_minutes = 0\n")

        result = self.run_program()

        self.assertEqual(0, result.returncode, self.output)
        self.assertIn(FTP + f"try 1 of 3: upload NOT confirmed: the server has 100 bytes, "
                      f"the archive {self.size(MAIN)}", self.log)
        self.assertIn(FTP + f"try 2 of 3: uploaded, confirmed {self.size(MAIN)} bytes",
                      self.log)
        self.assertEqual([MAIN], os.listdir(self.ws.ftp_home))
        self.assertEqual(self.ws.read(self.ws.data, MAIN), self.ws.read(self.ws.ftp_home, MAIN))

    def test_every_try_refused_the_status_is_the_last_ones_and_the_next_mail_gets_one(self):
        self.servers(smtp={"refuse": "552 5.3.4 message too big"})
        self.ws.settings("[delivery]\ntries = 2\nretry_minutes = 0\n[notice]\nwhen = never\n")

        result = self.run_program()

        self.assertEqual(2, result.returncode, self.output)
        self.assertEqual([MAIL + "try 1 of 2: mailer exit status 1",
                          MAIL + "try 2 of 2: mailer exit status 1"],
                         [line for line in self.lines(MAIL) if "time limit" not in line])
        # The server refused every try of the first mail: the next one gets one try.
        nor = f"mail {NOR} to anna@example.com: "
        self.assertEqual([nor + f"one try: smtp 127.0.0.1:{self.smtp.port} refused every try "
                                "of a delivery tonight",
                          nor + "mailer exit status 1"],
                         [line for line in self.lines(nor) if "time limit" not in line])
        self.assertEqual(2 + 1, len(self.ws.mailer_calls()))
        self.assertEqual("end status 2", self.log[-1])

    def test_a_slow_upload_finishes_within_the_limit_of_its_size(self):
        # The line takes the archive in several seconds (the server lets the first second's
        # bytes through at once), more than the rule's floor, which is the old fixed limit
        # at this scale; the rule's rate is half the line's.
        size = self.size_of_the_archive()
        rate = max(1, size // 10)
        self.servers(ftp={"read_limit": rate})
        rule = f"{FLOOR},{max(1, rate // 2)}"
        limit = FLOOR + math.ceil(size / max(1, rate // 2))
        self.ws.settings("[delivery]\ntries = 1\n")

        result = self.run_program(ZIPKOPIA_COMMAND_RULE=rule)

        self.assertEqual(0, result.returncode, self.output)
        self.assertIn(FTP + f"time limit {limit} seconds", self.log)
        self.assertIn(FTP + f"uploaded, confirmed {size} bytes", self.log)
        self.assertGreater(self.seconds, FLOOR + 1)

        # The same line under the old fixed limit at this scale: the upload is cut.
        os.remove(os.path.join(self.ws.ftp_home, MAIN))
        os.remove(os.path.join(self.ws.data, "ZIPKOPIA.LOG"))
        result = self.run_program(ZIPKOPIA_COMMAND_RULE=rule,
                                  ZIPKOPIA_COMMAND_SECONDS=str(FLOOR))

        self.assertEqual(2, result.returncode, self.output)
        self.assertIn(FTP + f"time limit {FLOOR} seconds", self.log)
        self.assertIn(FTP + f"upload NOT confirmed: client still running at the time limit of {FLOOR} seconds, "
                      "ended", self.log)
        self.assertEqual(1, len(self.lines(FTP + "upload NOT confirmed: ")), self.log)

    def test_a_hung_client_ends_at_the_bound_the_log_states(self):
        self.servers()
        ready = os.path.join(self.ws.root, "ftp.ready")
        self.ws.settings("[delivery]\ntries = 1\n")

        result = self.run_program(ZIPKOPIA_COMMAND_RULE=f"{FLOOR},1000000",
                                  FTP_STANDIN_HANG="ftp1.txt", FTP_STANDIN_READY=ready)

        self.assertEqual(2, result.returncode, self.output)
        stated = self.lines(FTP + "time limit ")
        self.assertEqual(1, len(stated), self.log)
        limit = int(stated[0].split()[-2])  # "... time limit N seconds"
        self.assertLessEqual(limit, FLOOR + 1)
        self.assertIn(FTP + f"upload NOT confirmed: client still running at the time limit of {limit} seconds, "
                      "ended", self.log)
        self.assertLess(self.seconds, limit + 30)
        self.assertEqual("end status 2", self.log[-1])

    def size_of_the_archive(self):
        """The main archive's size, from a first run that delivers nothing (no settings
        table yet); the runs after it make the same archive again."""
        self.ws.run()
        os.remove(os.path.join(self.ws.data, "ZIPKOPIA.LOG"))
        return self.size(MAIN)

if __name__ == "__main__":
    run_env.unittest_main()
