"""End-to-end runs of the rclone delivery with the real rclone against servers on
127.0.0.1: rclone's own SFTP and WebDAV servers and an S3 test server (s3rver, installed by
scripts/install-deps under the npm cache folder). The stored file is proven by hash where
the backend keeps one and by reading it back where it does not; a server that spoils the
file, one that is down, a missing rclone and a remote with settings of its own end with
status 2; no credential reaches a file the run leaves or a command line while it runs."""
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_env  # noqa: E402
from run_env import MAIN, NOR, Workspace  # noqa: E402

WRAP = os.path.join(run_env.TESTS, "tools", "rclone_wrap")
RCLONE = shutil.which("rclone") or "/usr/bin/rclone"
NPM_PREFIX = os.environ.get("ZIPKOPIA_NPM_PREFIX") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zipkopia-npm")
S3RVER = os.path.join(NPM_PREFIX, "node_modules", ".bin", "s3rver")

SFTP_USER = "anna"
SFTP_PASSWORD = "Kl0dka-" + os.urandom(6).hex()   # only in the servers' environment
S3_SECRET = "S3RVER"                               # s3rver's one key pair
BUCKET = "biura"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"server ended with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"nothing listens on port {port}")


class Servers:
    """The three servers, each on its own folder under root, and rclone.conf naming them
    (remotes sf, wd and s3) outside the data directory."""

    def __init__(self, root):
        self.root = root
        self.procs = []
        self.sftp_dir = os.path.join(root, "sftp")
        self.webdav_dir = os.path.join(root, "webdav")
        self.s3_dir = os.path.join(root, "s3")
        for d in (self.sftp_dir, self.webdav_dir, self.s3_dir):
            os.makedirs(d)
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(root, "cache"),
                   RCLONE_USER=SFTP_USER, RCLONE_PASS=SFTP_PASSWORD)
        self.sftp_port = self.start([RCLONE, "serve", "sftp", "--addr", "127.0.0.1:{port}",
                                     self.sftp_dir], env)
        self.webdav_port = self.start([RCLONE, "serve", "webdav", "--addr",
                                       "127.0.0.1:{port}", self.webdav_dir], env)
        if not os.access(S3RVER, os.X_OK):
            raise RuntimeError(f"{S3RVER} is missing: scripts/install-deps installs it")
        self.s3_port = self.start([S3RVER, "-d", self.s3_dir, "-a", "127.0.0.1", "-p", "{port}",
                                   "--configure-bucket", BUCKET, "--silent"], dict(os.environ))
        obscured = subprocess.run([RCLONE, "obscure", "-"], input=SFTP_PASSWORD + "\n",
                                  capture_output=True, text=True, check=True).stdout.strip()
        self.obscured = obscured
        self.config = os.path.join(root, "rclone.conf")
        with open(self.config, "w") as f:
            f.write(f"[sf]\ntype = sftp\nhost = 127.0.0.1\nport = {self.sftp_port}\n"
                    f"user = {SFTP_USER}\npass = {obscured}\nshell_type = unix\n\n"
                    f"[wd]\ntype = webdav\nurl = http://127.0.0.1:{self.webdav_port}/\n"
                    f"vendor = other\nuser = {SFTP_USER}\npass = {obscured}\n\n"
                    f"[s3]\ntype = s3\nprovider = Other\naccess_key_id = S3RVER\n"
                    f"secret_access_key = {S3_SECRET}\n"
                    f"endpoint = http://127.0.0.1:{self.s3_port}\nforce_path_style = true\n\n"
                    f"[down]\ntype = sftp\nhost = 127.0.0.1\nport = {free_port()}\n"
                    f"user = {SFTP_USER}\npass = {obscured}\n")

    def start(self, command, env):
        port = free_port()
        proc = subprocess.Popen([a.replace("{port}", str(port)) for a in command], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        wait_for_port(port, proc)
        return port

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()

    def stored(self, remote, name):
        """The server's own file for remote:path/name."""
        kind, path = remote.split(":", 1)
        if kind == "s3":
            return os.path.join(self.s3_dir, path, name + "._S3rver_object")
        return os.path.join({"sf": self.sftp_dir, "wd": self.webdav_dir}[kind], path, name)


class CommandLines:
    """Watches /proc while the run goes: every command line of a process seen (rclone's
    among them), to look for credentials in."""

    def __init__(self):
        self.seen = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            for path in glob.glob("/proc/[0-9]*/cmdline"):
                try:
                    with open(path, "rb") as f:
                        line = f.read()
                except OSError:
                    continue
                if line:
                    self.seen.add(line.replace(b"\0", b" "))
            time.sleep(0.005)

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        return self.seen


class RcloneTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                f"zipkopia-rclone-{os.getpid()}")
        os.makedirs(cls.root)
        cls.servers = Servers(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        self.ws.generate()
        self.calls_log = os.path.join(self.ws.root, "rclone-calls.jsonl")

    def write_ini(self, remote, check="hash", archives="main", tries=2):
        self.ws.settings(f"[delivery]\ntries = {tries}\nretry_minutes = 0\n"
                         f"[rclone]\nremote = {remote}\nconfig = {self.servers.config}\n"
                         f"archives = {archives}\ncheck = {check}\n")

    def run_program(self, spoil=None, path=None):
        """Runs the program through the wrapper in front of rclone (it logs each call and
        spoils the stored file when asked), watching every command line meanwhile."""
        extra = {"RCLONE_WRAP_LOG": self.calls_log, "RCLONE_WRAP_REAL": RCLONE,
                 "RCLONE_WRAP_SPOIL": spoil or "",
                 "PATH": path or os.pathsep.join([WRAP, run_env.STANDINS,
                                                  os.environ.get("PATH", "/usr/bin:/bin")])}
        env = self.ws.env(extra=extra)
        env.pop("AWS_CA_BUNDLE", None)  # a bundle of this machine's that rclone cannot load
        watch = CommandLines()
        try:
            result = subprocess.run([run_env.program()], cwd=self.ws.data, env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        finally:
            self.command_lines = watch.stop()
        self.log = self.ws.log_lines()
        self.output = result.stdout + result.stderr
        return result

    def calls(self):
        if not os.path.exists(self.calls_log):
            return []
        with open(self.calls_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def summary(self):
        with open(os.path.join(self.ws.data, "ZIPKOPIA.LAST"), encoding="utf-8") as f:
            return json.load(f)

    def assert_no_secret_left(self):
        """No credential in any file the run left (data directory, drives) or on its
        screen, nor on any command line while it ran; rclone's own were seen."""
        secrets = [SFTP_PASSWORD.encode(), self.servers.obscured.encode(), S3_SECRET.encode()]
        for folder in (self.ws.data, self.ws.drives):
            for dirpath, _, files in os.walk(folder):
                for name in files:
                    data = self.ws.read(dirpath, name)
                    for s in secrets:
                        self.assertNotIn(s, data, os.path.join(dirpath, name))
        for s in secrets:
            self.assertNotIn(s, self.output)
            self.assertEqual([], [c for c in self.command_lines if s in c])
        self.assertTrue([c for c in self.command_lines if b" copyto " in c],
                        "the watch saw no rclone command line")

    def test_stored_and_proven(self):
        # Each remote path is new: the folders are made on the way.
        cases = [("sf:biuro/backup/biuro-1", "hash", "MD5"),
                 (f"s3:{BUCKET}/biuro-2/noc", "hash", "MD5"),
                 ("wd:biuro/backup/biuro-3", "hash", "download"),
                 ("sf:biuro/backup/biuro-4", "download", "download")]
        for remote, check, how in cases:
            with self.subTest(remote=remote, check=check):
                self.setUp()
                self.write_ini(remote, check)
                result = self.run_program()
                self.assertEqual(0, result.returncode, self.log)
                detail = f"stored at {remote}, confirmed by {how}"
                self.assertIn(f"rclone {MAIN}: try 1 of 2: " + detail, self.log)
                self.assertEqual(self.ws.read(self.ws.data, MAIN),
                                 self.ws.read(self.servers.stored(remote, MAIN)))
                self.assertEqual({"outcome": "confirmed", "detail": detail},
                                 self.summary()["archives"][0]["rclone"])
                # A size-only comparison never counts: without a hash, the file is read back.
                checks = [c for c in self.calls() if c[0] == "check"]
                self.assertEqual(how == "download", "--download" in checks[-1], checks)
                self.assert_no_secret_left()

    def test_all_archives(self):
        self.write_ini("sf:all/tonight", archives="all")
        self.assertEqual(0, self.run_program().returncode, self.log)
        for name in (MAIN, NOR):
            self.assertIn(f"rclone {name}: try 1 of 2: stored at sf:all/tonight, confirmed by MD5",
                          self.log)
            self.assertEqual(self.ws.read(self.ws.data, name),
                             self.ws.read(self.servers.stored("sf:all/tonight", name)))

    def test_spoiled_on_the_server(self):
        cases = [("sf:spoil/flip", "hash", "flip", "the stored file differs from the archive (MD5)"),
                 ("sf:spoil/short", "hash", "short",
                  "the stored file differs from the archive (MD5)"),
                 ("wd:spoil/flip", "hash", "flip",
                  "the stored file differs from the archive (read back)"),
                 ("sf:spoil/read", "download", "flip",
                  "the stored file differs from the archive (read back)")]
        for remote, check, how, why in cases:
            with self.subTest(remote=remote, how=how):
                self.setUp()
                self.write_ini(remote, check, tries=2)
                spoil = how + ":" + self.servers.stored(remote, MAIN)
                result = self.run_program(spoil=spoil)
                self.assertEqual(2, result.returncode, self.log)
                for n in (1, 2):
                    self.assertIn(f"rclone {MAIN}: try {n} of 2: stored at {remote}, NOT "
                                  f"confirmed: {why}", self.log)
                self.assertEqual(2, len([c for c in self.calls() if c[0] == "copyto"]))
                rec = self.summary()["archives"][0]["rclone"]
                self.assertEqual("not confirmed", rec["outcome"])
                self.assertIn(why, rec["detail"])
                self.assert_no_secret_left()

    def test_spoiled_once_mended_by_the_next_try(self):
        # The stored file goes bad after the first store, its size and time unchanged, and
        # is read back (the server's hash was made on arrival): the next try sends the file
        # again rather than trusting size and time, and proves it.
        remote = "sf:spoil/once"
        self.write_ini(remote, check="download", tries=2)
        result = self.run_program(spoil="flip-once:" + self.servers.stored(remote, MAIN))
        self.assertEqual(0, result.returncode, self.log)
        self.assertIn(f"rclone {MAIN}: try 1 of 2: stored at {remote}, NOT confirmed: the "
                      "stored file differs from the archive (read back)", self.log)
        self.assertIn(f"rclone {MAIN}: try 2 of 2: stored at {remote}, confirmed by download",
                      self.log)
        self.assertEqual(self.ws.read(self.ws.data, MAIN),
                         self.ws.read(self.servers.stored(remote, MAIN)))

    def test_server_down(self):
        self.write_ini("down:nowhere", tries=3)
        started = time.time()
        result = self.run_program()
        self.assertEqual(2, result.returncode, self.log)
        self.assertLess(time.time() - started, 120)
        self.assertEqual(3, len([c for c in self.calls() if c[0] == "copyto"]))
        final = [line for line in self.log
                 if line.startswith(f"rclone {MAIN}: try 3 of 3: NOT stored: ")]
        self.assertEqual(1, len(final), self.log)
        self.assertIn("rclone exit status", final[0])
        self.assertIn("connection refused", final[0])
        self.assertEqual("not confirmed", self.summary()["archives"][0]["rclone"]["outcome"])
        # rclone's own retries are bounded: one attempt of the operation per try.
        for c in self.calls():
            self.assertEqual("1", c[c.index("--retries") + 1])

    def test_refused_before_rclone_runs(self):
        cases = [("sf:somewhere", "/nonexistent", "rclone is neither beside the program nor on the PATH"),
                 (f"sf,pass={SFTP_PASSWORD}:somewhere", None,
                  "the remote carries settings of its own")]
        for remote, path, why in cases:
            with self.subTest(why=why):
                self.setUp()
                self.write_ini(remote)
                result = self.run_program(path=path)
                self.assertEqual(2, result.returncode, self.log)
                self.assertTrue([line for line in self.log
                                 if line.startswith(f"rclone {MAIN}: NOT stored: {why}")], self.log)
                self.assertEqual([], self.calls())
                rec = self.summary()["archives"][0]["rclone"]
                self.assertEqual("not confirmed", rec["outcome"])
                # The settings file is the administrator's; nothing the run wrote has it.
                for dirpath, _, files in os.walk(self.ws.data):
                    for name in files:
                        if name != "ZIPKOPIA.INI":
                            self.assertNotIn(SFTP_PASSWORD.encode(), self.ws.read(dirpath, name))


if __name__ == "__main__":
    run_env.unittest_main()
