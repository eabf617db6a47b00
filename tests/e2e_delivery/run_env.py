"""Runs the built program on a data directory the way an end-to-end test needs it: fixed
clock (libfaketime), drive letters mapped into the test's folder, the two stand-ins first
on PATH, and no terminal (a scheduled run)."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
STANDINS = os.path.join(TESTS, "tools", "standins")
GEN_DATA = os.path.join(TESTS, "tools", "gen_data.py")
PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(TESTS, "e2e_lib"))
from zipkopia_e2e import libfaketime, program, unittest_main  # noqa: E402,F401


# The archives of a run at the clock env() sets unless told otherwise (3 December 2024,
# 09:15): November's books.
STAMP = "20241203_0915"
MAIN = f"VV2411_{STAMP}.ZIP"
ZAM = f"FV_ZAM_{STAMP}.ZIP"
POJ = f"POJEMNIK_{STAMP}.ZIP"
NOR = f"NORMY_{STAMP}.ZIP"


class Workspace:
    """A temporary folder with data/ (the data directory), drives/ (the drive root) and
    ftp/ (the FTP server's home); removed afterwards."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zipkopia-e2e-")
        self.data = os.path.join(self.root, "data")
        self.drives = os.path.join(self.root, "drives")
        self.ftp_home = os.path.join(self.root, "ftp")
        self.blat_log = os.path.join(self.root, "blat-args.jsonl")
        for d in (self.data, self.drives, self.ftp_home):  # drive C: comes by itself
            os.makedirs(d)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def generate(self, *args):
        subprocess.run([PYTHON, GEN_DATA, self.data, *args], check=True)

    def install_mailer(self):
        shutil.copy(os.path.join(STANDINS, "blat.exe"), os.path.join(self.data, "blat.exe"))

    def settings(self, text):
        """Writes ZIPKOPIA.INI in the data directory."""
        with open(os.path.join(self.data, "ZIPKOPIA.INI"), "w", encoding="utf-8") as f:
            f.write(text)

    def drive_path(self, windows_name):
        """C:\\ZIP -> drives/c/ZIP"""
        drive, rest = windows_name.split(":", 1)
        return os.path.join(self.drives, drive.lower(), *[p for p in rest.split("\\") if p])

    def env(self, clock="2024-12-03 09:15:00", ftp_port=None, extra=None):
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env.update({
            "LD_PRELOAD": libfaketime(),
            "FAKETIME": "@" + clock,
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            "ZIPKOPIA_DRIVES": self.drives,
            "PATH": STANDINS + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "BLAT_STANDIN_LOG": self.blat_log,
        })
        if ftp_port is not None:
            env["FTP_STANDIN_PORT"] = str(ftp_port)
        env.update(extra or {})
        return env

    def run(self, *args, timeout=180, **env_args):
        return subprocess.run([program(), *args], cwd=self.data, env=self.env(**env_args),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)

    def start(self, *args, **env_args):
        """The program running in the background (a Popen); the caller waits for it."""
        return subprocess.Popen([program(), *args], cwd=self.data, env=self.env(**env_args),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def log_lines(self):
        """The texts of the run log's lines (ZIPKOPIA.LOG), without their time stamps."""
        path = os.path.join(self.data, "ZIPKOPIA.LOG")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line[20:] for line in f.read().splitlines() if len(line) > 20]

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    def mailer_calls(self):
        import json
        if not os.path.exists(self.blat_log):
            return []
        with open(self.blat_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]
