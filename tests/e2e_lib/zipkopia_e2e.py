"""Helpers for end-to-end tests of the built program.

Import it from a test script under tests/ (the CMake test sets PYTHONPATH; a script run by
hand can do the same: PYTHONPATH=tests/e2e_lib /usr/bin/python3 tests/e2e_x/test_y.py):

    import zipkopia_e2e as e2e

    data = e2e.DataDir(months="24/10,24/11")          # generated sample data, removed later
    env = e2e.run_env(data, today="2024-11-15 10:00:00")  # faked date, private drive root
    with e2e.Tmux(e2e.program(), ["?"], cwd=data.path, env=env) as t:
        t.wait_for("11.24")                            # the screen as text, polled
        t.send("1", "0", "2", "4")                     # tmux key names: Enter, Escape, Up, BSpace...
        assert t.wait_exit() == 0
        print(t.screen())                              # 25 lines of 80 columns

    result = e2e.run_plain(["11.24"], data, env)       # no terminal: plain lines on stdout

Where things are:
- program(): the built zipkopia; $ZIPKOPIA_PROGRAM when set (CTest sets it), else
  build/src/run/zipkopia in the source tree.
- DataDir: a temporary data directory filled by tests/tools/gen_data.py (real dBASE
  tables); `months` and `markers` as that tool takes them; .path, .file(name), cleanup().
- run_env(): the environment of a run: libfaketime (FAKETIME + LD_PRELOAD) fixing the
  date when `today` is given, and ZIPKOPIA_DRIVES pointing at a drive root inside the data
  directory's temporary area, so C:\\ZIP of a run lands there (data.drive("c")).
- Tmux: the program on a real 80 x 25 terminal in a private tmux server (its own socket),
  stopped when the block ends. hold=True keeps the terminal as the program left it after
  it ends (no "Pane is dead" line that would scroll it); capture() also reads rows that
  scrolled off the top.
- screen_cells.py: a tmux capture as cells with colour attributes, and screen fixtures in
  the format of tests/support/screen_fixture.h.
"""

import glob
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GEN_DATA = os.path.join(SOURCE_DIR, "tests", "tools", "gen_data.py")
PYTHON = "/usr/bin/python3"  # Debian's, with the modules the tools need


def program():
    """Path of the built zipkopia."""
    path = os.environ.get("ZIPKOPIA_PROGRAM") or os.path.join(SOURCE_DIR, "build", "src", "run",
                                                               "zipkopia")
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise FileNotFoundError(f"zipkopia not built at {path} (set ZIPKOPIA_PROGRAM)")
    return path


class DataDir:
    """A fresh data directory: <tmp>/data filled by the generator, <tmp>/drives for the
    drive root. months: "24/10,24/11" or "" for none; markers: "FF.TXT,ZIPHASLO.TXT"."""

    def __init__(self, months="24/10,24/11", markers="", extra_args=()):
        self.root = tempfile.mkdtemp(prefix="zipkopia-e2e-")
        self.path = os.path.join(self.root, "data")
        self.drives = os.path.join(self.root, "drives")
        os.makedirs(self.drives)
        args = [PYTHON, GEN_DATA, self.path, "--months", months, *extra_args]
        if markers:
            args += ["--markers", markers]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)

    def file(self, name):
        return os.path.join(self.path, name)

    def drive(self, letter):
        """The folder that stands for drive letter: (e.g. C:\\)."""
        return os.path.join(self.drives, letter.lower())

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()


def mount_small_disk(test, path, size="1m"):
    """Mounts a tmpfs of `size` at path (made when missing) for the test's life; skips the
    test where none can be mounted (it needs root with the right to mount)."""
    os.makedirs(path, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "zipkopia-e2e", path],
                      capture_output=True).returncode != 0:
        test.skipTest("no tmpfs can be mounted here (needs root with mount rights)")
    test.addCleanup(subprocess.run, ["umount", path], capture_output=True)


def move_to_small_disk(test, data):
    """Moves a DataDir's data directory onto a small disk of its own; answers the disk."""
    disk = os.path.join(data.root, "disk")
    mount_small_disk(test, disk)
    for name in os.listdir(data.path):
        src = data.file(name)
        (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(disk, name))
    data.path = disk
    return disk


def fill_disk(disk, leave):
    """Fills a disk up with a hidden file, then gives back `leave` bytes of it."""
    filler = os.path.join(disk, ".filler")
    with open(filler, "wb") as f:
        try:
            while True:
                f.write(b"\0" * 65536)
                f.flush()
        except OSError:
            pass
    os.truncate(filler, max(0, os.path.getsize(filler) - leave))


def libfaketime():
    found = glob.glob("/usr/lib/*/faketime/libfaketime.so.1") + glob.glob(
        "/usr/lib/faketime/libfaketime.so.1")
    if not found:
        raise FileNotFoundError("libfaketime not installed (package libfaketime)")
    return found[0]


def run_env(data=None, today=None, **extra):
    """Environment of a run. today: "2024-11-15 10:00:00" starts the clock there (it then
    runs on). data: a DataDir whose drive root the run uses."""
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    if data is not None:
        env["ZIPKOPIA_DRIVES"] = data.drives
    if today:
        env["FAKETIME"] = "@" + today
        env["LD_PRELOAD"] = libfaketime()
        env["DONT_FAKE_MONOTONIC"] = "1"  # timed waits keep real time
        env["FAKETIME_NO_CACHE"] = "1"
    env.update(extra)
    return env


def run_plain(args, data, env, timeout=60, stdin=subprocess.DEVNULL):
    """Runs the program without a terminal; answers the CompletedProcess (text output)."""
    return subprocess.run([program(), *args], cwd=data.path, env=env, stdin=stdin,
                          capture_output=True, timeout=timeout)


def _unblock_signals():
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for sig in (signal.SIGCHLD, signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


class Tmux:
    """The program in a detached tmux session of 80 x 25 cells on a private server."""

    def __init__(self, prog, args, cwd, env, width=80, height=25, hold=False):
        # A name never used before: a server of an earlier session may still be shutting
        # down under its own name.
        self.socket = f"zipkopia-e2e-{os.getpid()}-{uuid.uuid4().hex[:12]}"
        self.target = "run"
        self.height = height
        # Only what the program needs passes through: env(1) sets it for the program alone,
        # so the tmux server itself never runs under libfaketime.
        names = [k for k in ("FAKETIME", "LD_PRELOAD", "DONT_FAKE_MONOTONIC",
                             "FAKETIME_NO_CACHE", "ZIPKOPIA_DRIVES", "COMSPEC", "PATH", "HOME")
                 if k in env]
        assigns = [f"{k}={env[k]}" for k in names]
        # The exit status goes to a file: tmux now and then misses the end of the pane's
        # process, so its pane_dead is not relied on alone.
        self.status_file = os.path.join(tempfile.mkdtemp(prefix="zipkopia-tmux-"), "status")
        run = shlex.join(["env", "-u", "COMSPEC", *assigns, prog, *args])
        command = f"{run}; echo $? > {shlex.quote(self.status_file)}"
        if hold:  # a shell that stays, printing nothing, instead of the pane's dead line
            command += "; exec sleep 3600"
        server_env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "FAKETIME")}
        server_env["TERM"] = server_env.get("TERM") or "xterm"
        self._tmux("-f", "/dev/null", "start-server", ";", "set", "-g", "remain-on-exit", "on",
                   ";", "new-session", "-d", "-s", self.target, "-x", str(width), "-y",
                   str(height), "-c", cwd, command, env=server_env)

    def _tmux(self, *args, env=None):
        # A test runner may start us with signals blocked; the tmux server inherits the
        # mask, and with SIGCHLD blocked it never sees the program end.
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True, text=True, env=env,
                              preexec_fn=_unblock_signals).stdout

    def send(self, *keys):
        """Sends keys by tmux names ("a", "Enter", "Escape", "Up", "PPage", "C-w", "BTab")."""
        for key in keys:
            self._tmux("send-keys", "-t", self.target, key)
            time.sleep(0.05)

    def send_text(self, text):
        """Sends the text literally, character by character (UTF-8)."""
        for ch in text:
            self._tmux("send-keys", "-l", "-t", self.target, ch)
            time.sleep(0.05)

    def screen(self, colours=False):
        """The visible screen, one string per row (trailing blanks removed)."""
        args = ["capture-pane", "-p", "-t", self.target] + (["-e"] if colours else [])
        return self._tmux(*args).split("\n")[:-1]

    def capture(self, start=0, end=None, colours=False):
        """Rows start..end of the pane (0 the top row, -1 the last one scrolled off it),
        trailing blanks removed; with colours, as tmux gives them with -e."""
        end = self.height - 1 if end is None else end
        args = ["capture-pane", "-p", "-t", self.target, "-S", str(start), "-E", str(end)]
        return self._tmux(*args + (["-e"] if colours else [])).split("\n")[:-1]

    def cursor(self):
        """(row, column) of the terminal's cursor."""
        row, col = self._tmux("display", "-p", "-t", self.target,
                              "#{cursor_y} #{cursor_x}").split()
        return int(row), int(col)

    def scrolled_off(self):
        """How many rows have scrolled off the top of the pane."""
        return int(self._tmux("display", "-p", "-t", self.target, "#{history_size}"))

    def text(self):
        return "\n".join(self.screen())

    def wait_for(self, text, timeout=30.0):
        """Waits until the text is on the screen; answers the screen. Fails with the screen
        shown when it does not come."""
        end = time.monotonic() + timeout
        while True:
            screen = self.text()
            if text in screen:
                return screen
            if time.monotonic() > end:
                raise AssertionError(f"{text!r} not on the screen:\n{screen}")
            time.sleep(0.05)

    def _status_from_file(self):
        try:
            with open(self.status_file) as f:
                text = f.read().strip()
            return int(text) if text else None
        except FileNotFoundError:
            return None

    def exited(self):
        """The exit status once the program has ended, else None."""
        status = self._status_from_file()
        if status is not None:
            return status
        dead, _, pane_status = self._tmux("display", "-p", "-t", self.target,
                                          "#{pane_dead}:#{pane_dead_status}").strip().partition(":")
        if dead != "1":
            return None
        # The pane's own status is the shell's, whose last command wrote the file: the
        # program may have ended between the two looks, so the file is read once more.
        status = self._status_from_file()
        if status is not None:
            return status
        return int(pane_status) if pane_status != "" else None

    def wait_exit(self, timeout=60.0):
        """Waits for the program to end; answers its exit status."""
        end = time.monotonic() + timeout
        while (status := self.exited()) is None:
            if time.monotonic() > end:
                raise AssertionError(f"the program did not end:\n{self.text()}")
            time.sleep(0.05)
        return status

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(os.path.dirname(self.status_file), ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def unittest_main():
    """Runs the calling module's test cases. A case skipped for want of a machine
    capability (mounting a small file system, dropping root) makes the whole suite exit
    with 77, which CTest counts as skipped, so the summary of scripts/test shows it; a
    failure exits with 1."""
    import sys
    import unittest
    outcome = unittest.main(exit=False, verbosity=2).result
    if not outcome.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if outcome.skipped else 0)
