"""End-to-end runs that check the upload against FTP servers that tell more or less: a
write-only account that may neither size nor list the file, servers without SIZE that
still give its facts or a listing, a server that stores the file short, and the check
switched off in ZIPKOPIA.INI. Each run is checked by its exit status, its log, the
summary ZIPKOPIA.LAST and the notice mail."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import blat_table  # noqa: E402
from run_env import MAIN, Workspace  # noqa: E402
import servers  # noqa: E402
from servers import without_commands  # noqa: E402

FTP = f"ftp {MAIN} to 127.0.0.1: "
SECRETS = ("ftp1.txt", "ftp2.txt", "ftp2out.txt")
SWITCH_OFF = "set upload_check = off in [delivery] of ZIPKOPIA.INI"


class ConfirmTest(unittest.TestCase):
    def servers(self, **ftp):
        """A fresh data directory, the mail server, and an FTP server made as asked. The
        ones of an earlier case of the same test are stopped first: pyftpdlib's servers in
        one process share one event loop, which only one server may run."""
        self.doCleanups()
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()
        self.ws.install_mailer()
        self.ftp_log = os.path.join(self.ws.root, "ftp-calls.jsonl")
        servers.start_for(self, self.ws, ftp_options=ftp)
        blat_table.write_for_servers(self.ws.data, self.smtp.port)

    def settings(self, text):
        # One try: these tests read the outcome of a try (tries again: test_tries.py).
        self.ws.settings("[delivery]\ntries = 1\n" + text)

    def run_program(self):
        if not os.path.exists(os.path.join(self.ws.data, "ZIPKOPIA.INI")):
            self.settings("")
        result = self.ws.run(ftp_port=self.ftp.port, extra={"FTP_STANDIN_LOG": self.ftp_log})
        self.output = result.stdout.decode("utf-8", "replace")
        self.log = self.ws.log_lines()
        for name in SECRETS:
            self.assertFalse(os.path.lexists(os.path.join(self.ws.data, name)), name)
        return result.returncode

    def size(self):
        return os.path.getsize(os.path.join(self.ws.data, MAIN))

    def stored(self):
        path = os.path.join(self.ws.ftp_home, MAIN)
        return os.path.getsize(path) if os.path.exists(path) else None

    def upload_lines(self):
        return [line[len(FTP):] for line in self.log
                if line.startswith(FTP) and "client exit status" not in line
                and not line.startswith(FTP + "time limit ")]

    def summary_upload(self):
        with open(os.path.join(self.ws.data, "ZIPKOPIA.LAST"), encoding="utf-8") as f:
            s = json.load(f)
        return [a["upload"] for a in s["archives"] if a["name"] == MAIN][0]

    def scripts(self):
        """The queries of the sessions after the upload, as the client got them."""
        with open(self.ftp_log, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        return [c["bytes"].split("\r\n")[1:-2] for c in calls[1:]]

    def notice(self):
        notices = [m for m in self.smtp.messages if m["Subject"].startswith("zipkopia ")]
        self.assertEqual(1, len(notices), [m["Subject"] for m in self.smtp.messages])
        return notices[0]

    def test_write_only_account_is_not_confirmable(self):
        self.servers(perm="w")

        status = self.run_program()

        self.assertEqual(2, status, self.output)
        self.assertEqual(self.size(), self.stored())  # the archive did arrive whole
        want = ("upload not confirmable: 550 Not enough privileges. (for a server that never "
                "tells, " + SWITCH_OFF + ")")
        self.assertEqual([want], self.upload_lines())
        self.assertEqual([["binary", f"literal SIZE {MAIN}"],
                          [f"literal MLST {MAIN}", f"dir {MAIN}"]], self.scripts())
        self.assertEqual({"outcome": "not confirmable", "confirmed_bytes": 0,
                          "detail": "550 Not enough privileges."}, self.summary_upload())
        notice = self.notice()
        self.assertTrue(notice["Subject"].endswith(": 24\\11 status 2, 1 upload not confirmable"),
                        notice["Subject"])
        self.assertIn(SWITCH_OFF, notice.get_content())
        self.assertEqual("end status 2", self.log[-1])

    def test_server_without_size_confirms_by_facts_or_listing(self):
        for missing in (("SIZE",), ("SIZE", "MLST", "MLSD")):
            with self.subTest(missing=missing):
                self.servers(handler=without_commands(*missing))

                status = self.run_program()

                self.assertEqual(0, status, self.output)
                self.assertEqual([f"uploaded, confirmed {self.size()} bytes by the listing"],
                                 self.upload_lines())
                self.assertEqual({"outcome": "confirmed", "confirmed_bytes": self.size(),
                                  "detail": "by the listing"}, self.summary_upload())
                # The listing went into the client's output, not onto the screen.
                self.assertNotIn("-rw-", self.output)
                self.assertEqual("end status 0", self.log[-1])

    def test_upload_stored_short_or_lost_is_not_confirmed(self):
        cases = (({"keep": 100}, "the server has 100 bytes, the archive {size}"),
                 ({"keep": 100, "handler": without_commands("SIZE")},
                  "the listing shows 100 bytes, the archive {size}"),
                 # SIZE of a missing file: "550 /NAME is not retrievable.", which does not
                 # say why; MLST then says there is no such file.
                 ({"lose": True}, "550 No such file or directory."))
        for server, why in cases:
            with self.subTest(why=why):
                self.servers(**server)

                status = self.run_program()

                self.assertEqual(2, status, self.output)
                self.assertEqual(["upload NOT confirmed: " + why.format(size=self.size())],
                                 self.upload_lines())
                self.assertEqual("not confirmed", self.summary_upload()["outcome"])
                self.assertTrue(self.notice()["Subject"].endswith(
                    ": 24\\11 status 2, 1 upload not confirmed"))

    def test_check_switched_off(self):
        self.servers(perm="w")
        self.settings("[delivery]\nupload_check = off\n")

        status = self.run_program()

        self.assertEqual(0, status, self.output)
        self.assertEqual(["uploaded, not checked"], self.upload_lines())
        self.assertEqual([], self.scripts())  # no session after the upload
        self.assertEqual({"outcome": "not checked", "confirmed_bytes": 0, "detail": ""},
                         self.summary_upload())
        self.assertEqual(self.size(), self.stored())
        self.assertEqual("end status 0", self.log[-1])


if __name__ == "__main__":
    unittest.main()
