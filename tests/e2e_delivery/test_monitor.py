"""End-to-end runs seen where administrators of many offices look: the metrics file
scraped by a real node exporter (Debian's prometheus-node-exporter, its textfile collector
pointed at the file's folder) after a good night and a failed one, and never seen half
written while runs end; the push check-ins of a kuma monitor through curl to a recording
HTTP server, with the address in no file, log or command line; the system log through
syslog(3), read from a socket of the test's own standing in for /dev/log."""
import datetime
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_env  # noqa: E402
from test_notice import CheckInServer, RunTest  # noqa: E402
from test_outcomes import wait_until  # noqa: E402

EXPORTER = shutil.which("prometheus-node-exporter")
METRICS = ("zipkopia_last_run_status", "zipkopia_last_run_end_timestamp_seconds",
           "zipkopia_last_success_timestamp_seconds", "zipkopia_last_run_duration_seconds",
           "zipkopia_last_run_archive_bytes", "zipkopia_last_run_tables_left_out",
           "zipkopia_last_run_deliveries_not_confirmed", "zipkopia_last_run_recheck_failures",
           "zipkopia_last_run_suspect_tables")
TOKEN = "7d2a51c0-secret-push-token"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def epoch(iso):
    """Unix seconds of the summary's ISO 8601 time with its offset."""
    return int(datetime.datetime.fromisoformat(iso).timestamp())


def samples(text):
    """{name: {office: value}} of the zipkopia metrics in an exposition text."""
    out = {}
    for line in text.splitlines():
        if not line.startswith("zipkopia_"):
            continue
        name_labels, value = line.rsplit(" ", 1)
        name, labels = name_labels.split("{", 1)
        office = labels[len('office="'):-len('"}')]
        out.setdefault(name, {})[office] = float(value)
    return out


class Exporter:
    """prometheus-node-exporter on 127.0.0.1 with the textfile collector alone."""

    def __init__(self, folder):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [EXPORTER, f"--web.listen-address=127.0.0.1:{self.port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={folder}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: self.try_scrape() is not None, timeout=30):
            self.stop()
            raise AssertionError("the node exporter did not answer")

    def try_scrape(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/metrics", timeout=5) as r:
                return r.read().decode("utf-8")
        except OSError:
            return None

    def scrape(self):
        text = self.try_scrape()
        assert text is not None, "the node exporter stopped answering"
        return text

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


@unittest.skipUnless(EXPORTER, "prometheus-node-exporter is not installed (scripts/install-deps)")
class MetricsTest(RunTest):

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.ws.root, "textfile")
        os.makedirs(self.folder)
        self.prom = os.path.join(self.folder, "zipkopia.prom")
        self.exporter = Exporter(self.folder)
        self.addCleanup(self.exporter.stop)

    def settings(self, extra=""):
        self.ws.settings(f"[run]\noffice = Biuro \"7\"\n[monitor]\ntextfile = {self.prom}\n"
                         + extra)

    def scraped(self):
        text = self.exporter.scrape()
        self.assertIn("node_textfile_scrape_error 0", text)
        got = samples(text)
        self.assertEqual(set(METRICS), set(got))
        for name in METRICS:
            self.assertEqual(["Biuro \\\"7\\\""], list(got[name]), name)
        return {name: got[name]['Biuro \\"7\\"'] for name in METRICS}

    def assert_the_runs(self, m, s, last_success):
        """The metrics against the run's own summary ZIPKOPIA.LAST. The metrics are
        written before the notice and the check-in, the summary after them: the run's end
        in the metrics is at most a few seconds before the summary's."""
        archives = s["archives"]
        not_confirmed = sum(
            1 for a in archives for road, good in (("mail", ("sent",)),
                                                   ("upload", ("confirmed", "not checked")),
                                                   ("rclone", ("confirmed",)))
            if a[road] is not None and a[road]["outcome"] not in good)
        self.assertEqual(s["status"], m["zipkopia_last_run_status"])
        end = m["zipkopia_last_run_end_timestamp_seconds"]
        self.assertLessEqual(end, epoch(s["end"]))
        self.assertGreaterEqual(end, epoch(s["end"]) - 5)
        self.assertEqual(end if s["status"] == 0 else last_success,
                         m["zipkopia_last_success_timestamp_seconds"])
        self.assertEqual(end - epoch(s["start"]), m["zipkopia_last_run_duration_seconds"])
        self.assertEqual(sum(a["bytes"] for a in archives), m["zipkopia_last_run_archive_bytes"])
        self.assertEqual(sum(os.path.getsize(os.path.join(self.ws.data, a["name"]))
                             for a in archives), m["zipkopia_last_run_archive_bytes"])
        self.assertEqual(len(s["tables_left_out"]), m["zipkopia_last_run_tables_left_out"])
        self.assertEqual(not_confirmed, m["zipkopia_last_run_deliveries_not_confirmed"])
        self.assertEqual(0, m["zipkopia_last_run_recheck_failures"])
        self.assertEqual(0, m["zipkopia_last_run_suspect_tables"])

    def test_a_good_night_then_a_failed_one(self):
        self.servers()
        self.settings()
        result = self.run_program()
        self.assertEqual(0, result.returncode, self.log)
        good = self.summary()
        m = self.scraped()
        self.assert_the_runs(m, good, None)
        good_end = m["zipkopia_last_run_end_timestamp_seconds"]
        self.assertGreater(m["zipkopia_last_run_archive_bytes"], 0)
        self.assertEqual(0, m["zipkopia_last_run_deliveries_not_confirmed"])

        # The next night the mail server refuses and a table is a link, left out.
        self.smtp.refuse = "552 mailbox full"
        self.settings("[delivery]\ntries = 1\n")
        os.symlink(os.path.join(self.ws.data, "24", "11", "kasa.dbf"),
                   os.path.join(self.ws.data, "24", "11", "link.dbf"))
        result = self.ws.run(clock="2024-12-04 09:15:00", ftp_port=self.ftp.port)
        self.assertEqual(2, result.returncode)
        failed = self.summary()
        m = self.scraped()
        self.assert_the_runs(m, failed, good_end)
        self.assertEqual(1, m["zipkopia_last_run_tables_left_out"])
        self.assertGreaterEqual(m["zipkopia_last_run_deliveries_not_confirmed"], 1)
        self.assertNotEqual(m["zipkopia_last_run_end_timestamp_seconds"],
                            m["zipkopia_last_success_timestamp_seconds"])

    def test_a_file_that_cannot_be_written_is_a_warning(self):
        self.prom = os.path.join(self.ws.root, "no such folder", "zipkopia.prom")
        self.settings()
        result = self.ws.run()
        self.assertEqual(0, result.returncode)
        line = f"metrics file {self.prom} could not be written (DOS Error 3)"
        self.assertIn(line, self.ws.log_lines())
        self.assertEqual([line], self.summary()["warnings"])

    def test_the_file_is_never_seen_half_written(self):
        """Runs end one after another while the file is read and scraped without a pause:
        every read holds every metric, every scrape too."""
        self.settings()
        runs, stop = 6, threading.Event()
        reads = scrapes = 0
        problems = []

        def reader():
            nonlocal reads
            while not stop.is_set():
                try:
                    with open(self.prom, encoding="utf-8") as f:
                        text = f.read()
                except FileNotFoundError:
                    continue
                reads += 1
                if set(samples(text)) != set(METRICS):
                    problems.append(("read", text))

        def scraper():
            nonlocal scrapes
            while not stop.is_set():
                text = self.exporter.try_scrape() or ""
                if "zipkopia_" not in text:
                    continue
                scrapes += 1
                if set(samples(text)) != set(METRICS) or "node_textfile_scrape_error 0" not in text:
                    problems.append(("scrape", text))

        threads = [threading.Thread(target=reader), threading.Thread(target=scraper)]
        for t in threads:
            t.start()
        try:
            began = time.monotonic()
            for night in range(runs):
                result = self.ws.run(clock=f"2024-12-{3 + night:02d} 09:15:00")
                self.assertIn(result.returncode, (0, 2))
                self.assertLess(time.monotonic() - began, 240)
        finally:
            stop.set()
            for t in threads:
                t.join(30)
        self.assertEqual([], problems[:1])
        self.assertGreater(reads, runs)
        self.assertGreater(scrapes, runs)
        self.assertFalse(os.path.exists(self.prom + ".ZKTMP"))


class KumaTest(RunTest):

    def push_to(self, server, extra=""):
        # The address as the monitor shows it, with its example query.
        self.ws.settings(f"[run]\noffice = BIURO-7\n[notice]\nping_style = kuma\n"
                         f"ping = http://127.0.0.1:{server.port}/api/push/{TOKEN}"
                         f"?status=up&msg=OK&ping=\n" + extra)

    def assert_token_nowhere(self, output=b""):
        self.assert_secret_nowhere(TOKEN, output)

    def the_push(self, server):
        self.assertEqual(1, len(server.requests), server.requests)
        method, path, body = server.requests[0]
        self.assertEqual(b"", body)
        self.assertEqual("GET", method)
        url = urllib.parse.urlsplit(path)
        self.assertEqual(f"/api/push/{TOKEN}", url.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        self.assertEqual({"status", "msg"}, set(query))
        return query["status"], query["msg"]

    def test_a_good_night_is_up_and_a_failed_one_down(self):
        self.servers()
        server = CheckInServer()
        self.addCleanup(server.close)
        self.push_to(server)
        result = self.run_program()
        self.assertEqual(0, result.returncode, self.log)
        self.assertEqual((["up"], ["zipkopia BIURO-7: 24\\11 status 0, all done"]),
                         self.the_push(server))
        self.assertIn("check-in up: sent", self.log)
        self.assert_token_nowhere(result.stdout + result.stderr)

        server.requests.clear()
        self.smtp.refuse = "552 mailbox full"
        self.push_to(server, "[delivery]\ntries = 1\n")
        result = self.ws.run(clock="2024-12-04 09:15:00", ftp_port=self.ftp.port)
        self.log = self.ws.log_lines()
        self.assertEqual(2, result.returncode)
        status, msg = self.the_push(server)
        self.assertEqual(["down"], status)
        self.assertTrue(msg[0].startswith("zipkopia BIURO-7: 24\\11 status 2, "), msg)
        self.assertIn("mails failed", msg[0])
        self.assertIn("check-in down: sent", self.log)
        self.assert_token_nowhere(result.stdout + result.stderr)

    def test_the_address_is_on_no_command_line_while_curl_runs(self):
        server = CheckInServer(delay=3, delay_all=True)
        self.addCleanup(server.close)
        self.push_to(server)
        proc = self.ws.start()
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.assert_on_no_command_line(proc, TOKEN)
        self.assertEqual(0, proc.returncode)
        self.assertEqual(1, len(server.requests))
        self.assert_token_nowhere()


class SyslogSocket:
    """A datagram socket of the test's own at /dev/log, where syslog(3) sends: made there
    when the machine has none (and removed after), otherwise bound in a folder and mounted
    over /dev/log for the program alone (a mount namespace of its own, by unshare)."""

    def __init__(self, folder):
        self.own_dev_log = not os.path.exists("/dev/log")
        self.path = "/dev/log" if self.own_dev_log else os.path.join(folder, "log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0)

    def command(self, program):
        if self.own_dev_log:
            return [program]
        return ["unshare", "--mount", "sh", "-c",
                'mount --bind "$0" /dev/log && exec "$1"', self.path, program]

    def messages(self, pid):
        """The messages of process `pid`: /dev/log is the whole machine's, and other
        programs log there meanwhile."""
        out = []
        while True:
            try:
                message = self.sock.recv(65536).decode("utf-8", "replace")
            except BlockingIOError:
                return out
            if f" zipkopia[{pid}]: " in message.split("\n", 1)[0]:
                out.append(message)

    def run(self, ws, clock="2024-12-03 09:15:00"):
        """Runs the program to its end; its exit status and its messages."""
        proc = subprocess.Popen(self.command(run_env.program()), cwd=ws.data,
                                env=ws.env(clock=clock), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = proc.wait(180)
        return status, self.messages(proc.pid)

    def close(self):
        self.sock.close()
        os.unlink(self.path)


@unittest.skipUnless(os.geteuid() == 0, "a socket at /dev/log needs root")
class SyslogTest(RunTest):

    def test_one_message_a_run_of_the_priority_of_its_status(self):
        log = SyslogSocket(self.ws.root)
        self.addCleanup(log.close)
        self.ws.settings("[run]\noffice = BIURO-7\n")
        cases = [("2024-12-03 09:15:00", 0, 14, "zipkopia BIURO-7: 24\\11 status 0, all done"),
                 ("2024-12-04 09:15:00", 2, 12,
                  "zipkopia BIURO-7: 24\\11 status 2, 1 table left out")]
        for clock, status, priority, subject in cases:
            if status:
                os.symlink(os.path.join(self.ws.data, "24", "11", "kasa.dbf"),
                           os.path.join(self.ws.data, "24", "11", "link.dbf"))
            got_status, messages = log.run(self.ws, clock)
            self.assertEqual(status, got_status)
            self.assertEqual(1, len(messages), messages)
            # <PRI>Mmm dd hh:mm:ss zipkopia[PID]: TEXT (user facility: 8 + severity).
            head, text = messages[0].split(": ", 1)
            self.assertTrue(head.startswith(f"<{priority}>"), head)
            self.assertRegex(head, r" zipkopia\[\d+\]$")
            lines = self.ws.log_lines()
            start = len(lines) - 1 - lines[::-1].index("start, unattended")
            block = lines[start:-1]  # this run's, but its last line, logged after
            got = text.split("\n")
            self.assertEqual([subject, ""], got[:2])
            self.assertEqual(block, [line[20:] for line in got[2:]])
        self.ws.settings("[run]\noffice = BIURO-7\n[monitor]\nevent_log = no\n")
        self.assertEqual((2, []), log.run(self.ws))


if __name__ == "__main__":
    run_env.unittest_main()
