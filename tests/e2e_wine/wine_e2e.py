#!/usr/bin/python3
"""End-to-end runs of the Windows build (ZIPKOPIA.EXE) under Wine.

    wine_e2e.py ROAD

Every road works in the Wine prefix $WINE_E2E_PREFIX (made fresh by the make_wine_prefix
test that CTest runs first) and in a fresh data directory under $WINE_E2E_WORK; the
Windows build is $ZIPKOPIA_WIN_BUILD. Roads run one at a time: they share the prefix's
C:\\ZIP. Without Wine on the machine a road exits 77 (skipped, and counted so in the
summary of scripts/test); a Windows build or a test program that is not there fails it.
"""
import glob
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e_delivery"))
import blat_table  # noqa: E402  (BLAT.DBF as the stored format defines it)

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
WIN_BUILD = os.environ.get("ZIPKOPIA_WIN_BUILD", "")
PREFIX = os.environ.get("WINE_E2E_PREFIX", "")
WORK = os.environ.get("WINE_E2E_WORK", tempfile.gettempdir())
EXE = os.path.join(WIN_BUILD, "ZIPKOPIA.EXE")
STANDIN = os.path.join(WIN_BUILD, "tests", "win32", "standin.exe")
PASSWORD = "Tremol"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def built(path):
    """The path of a file the Windows build makes; a failure when it is not there."""
    check(os.path.exists(path), "%s is not there: build the Windows target first (cmake -S . "
          "-B build-win --toolchain cmake/mingw-w64.cmake; scripts/test does)" % path)
    return path


def wine_env(**extra):
    env = dict(os.environ)
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all", LANG="C.UTF-8")
    env.pop("DISPLAY", None)
    env.update(extra)
    return env


def drive_c(*parts):
    return os.path.join(PREFIX, "drive_c", *parts)


def data_dir(*gen_args):
    """A fresh generated data directory (months 24/10 and 24/11, side folders)."""
    os.makedirs(WORK, exist_ok=True)
    path = tempfile.mkdtemp(prefix="data-", dir=WORK)
    subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "gen_data.py"), path, *gen_args],
                   check=True, stdout=subprocess.DEVNULL)
    return path


def run_exe(data, args=(), timeout=300, exe=EXE):
    """Runs a Windows program without a console (input and output redirected)."""
    start = time.monotonic()
    p = subprocess.run(["wine", exe, *args], cwd=data, env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    out = p.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    print("--- %s %s: status %d in %.1f s\n%s" % (os.path.basename(exe), " ".join(args),
                                                  p.returncode, time.monotonic() - start, out))
    return p.returncode, out


def archives_accepted(path):
    """unzip -t, 7z t and Python's zipfile all accept the archive with the password."""
    p = subprocess.run(["unzip", "-t", "-P", PASSWORD, path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(p.returncode == 0 and b"No errors detected" in p.stdout,
          "unzip -t rejects %s:\n%s" % (path, p.stdout.decode(errors="replace")))
    p = subprocess.run(["7z", "t", "-p" + PASSWORD, path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(p.returncode == 0 and b"Everything is Ok" in p.stdout,
          "7z t rejects %s:\n%s" % (path, p.stdout.decode(errors="replace")))
    with zipfile.ZipFile(path) as z:
        check(z.testzip() is None if not any(i.flag_bits & 1 for i in z.infolist())
              else all(z.read(i, pwd=PASSWORD.encode()) is not None for i in z.infolist()),
              "zipfile rejects %s" % path)
        return sorted(i.filename for i in z.infolist())


class Tmux:
    """A terminal of 80 x 25 in a tmux server of our own, running one command."""
    count = 0

    def __init__(self, command, cwd):
        Tmux.count += 1
        socket = "zipkopia-wine-e2e-%d-%d" % (os.getpid(), Tmux.count)
        self.base = ["tmux", "-L", socket, "-f", "/dev/null"]
        subprocess.run(self.base + ["new-session", "-d", "-s", "t", "-x", "80", "-y", "25",
                                    "-c", cwd, command + "; echo EXIT=$?; sleep 600"],
                       check=True, env=wine_env(TERM="xterm"))
        subprocess.run(self.base + ["set-option", "-t", "t", "remain-on-exit", "on"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def screen(self):
        return subprocess.run(self.base + ["capture-pane", "-p", "-t", "t"], check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")

    def keys(self, *keys, literal=False):
        subprocess.run(self.base + ["send-keys", "-t", "t"] + (["-l"] if literal else [])
                       + list(keys), check=True)

    def wait_for(self, text, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            screen = self.screen()
            if text in screen:
                return screen
            time.sleep(0.2)
        raise Failure("no %r on the screen after %d s:\n%s" % (text, timeout, self.screen()))

    def close(self):
        """Ends the tmux server (and with it the session's programs), and waits for it."""
        subprocess.run(self.base + ["kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while time.monotonic() < end and subprocess.run(
                self.base + ["has-session"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0:
            time.sleep(0.1)


class Held:
    """A file of a data directory held open with share mode 0 by hold_file.exe, as another
    Windows program (the accounting application) may hold a table, until release() or the
    end of the with block."""

    def __init__(self, data, name):
        exe = built(os.path.join(WIN_BUILD, "tests", "win32", "hold_file.exe"))
        self.proc = subprocess.Popen(["wine", exe, name], cwd=data, env=wine_env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().strip()
        if line != b"held":
            self.release()
            raise Failure("hold_file.exe says %r" % line)

    def release(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.proc.wait(timeout=60)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


# ---------------------------------------------------------------------------------------
# Roads

def road_console():
    """The Windows console in a terminal: the grid with box characters and Polish letters,
    keys mapped, a timed wait that ends by itself."""
    probe = built(os.path.join(WIN_BUILD, "tests", "win32", "console_probe.exe"))
    t = Tmux("wine " + probe, WORK)
    try:
        screen = t.wait_for("timeout")
        check("╔══════════════════════╗" in screen and "║ Zażółć gęślą jaźń ŁÓ ║" in screen,
              "frame or Polish letters wrong:\n" + screen)
        # Home and End as xterm sends them: tmux's own sequences for them (ESC [1~ and
        # ESC [4~) mean nothing to Wine's console.
        keys = [("a", True, 97), ("ą", True, 165), ("Ł", True, 157), ("C-w", False, 23),
                ("C-u", False, 21), ("Enter", False, 13), ("Tab", False, 9),
                ("BTab", False, 266), ("BSpace", False, 8), ("Up", False, 256),
                ("Down", False, 257), ("Left", False, 258), ("Right", False, 259),
                ("\x1b[H", True, 260), ("\x1b[F", True, 261), ("PPage", False, 262),
                ("NPage", False, 263), ("IC", False, 264), ("DC", False, 265),
                ("C-Home", False, 267), ("C-End", False, 268), ("C-Left", False, 269),
                ("C-Right", False, 270)]
        for key, literal, code in keys:
            t.keys(key, literal=literal)
            end = time.monotonic() + 20
            while not re.fullmatch(r"\d+: key %d" % code, t.screen().splitlines()[4]):
                check(time.monotonic() < end, "%s did not give %d:\n%s" % (key, code, t.screen()))
                time.sleep(0.1)
        # A command prints into the screen; the cursor comes back from the console, and
        # what the command printed stays, and scrolls along with the screen.
        t.keys("c")
        screen = t.wait_for("back at 11,0", timeout=30)
        check(screen.splitlines()[10] == "child printed this",
              "the command's output is not on row 10:\n" + screen)
        t.keys("s")
        screen = t.wait_for("key 115", timeout=20)
        rows = screen.splitlines()
        check(rows[9] == "child printed this" and rows[11] == "back at 11,0",
              "the command's output did not scroll with the screen:\n" + screen)
        # Ctrl+C while a command runs ends the command (ten seconds of ping), not the
        # program, which goes on taking keys.
        t.keys("w")
        time.sleep(2)
        t.keys("C-c")
        started = time.monotonic()
        t.wait_for("waited", timeout=8)
        print("the command ended %.1f s after Ctrl+C" % (time.monotonic() - started))
        time.sleep(0.5)
        t.keys("a")
        screen = t.wait_for("key 97", timeout=20)
        check("EXIT=" not in screen, "the program ended on Ctrl+C:\n" + screen)
        t.keys("Escape")
        t.wait_for("key 27", timeout=20)
        t.wait_for("EXIT=0", timeout=20)
    finally:
        t.close()
    # Without a console: plain lines on standard output, and no wait.
    status, out = run_exe(WORK, exe=probe, timeout=60)
    check(status == 0 and "bez konsoli: zażółć" in out, "plain console: %d %r" % (status, out))
    return 0


def run_backup(markers):
    """An unattended run in a fresh data directory: the data directory, the status, the
    archives it made (checked by unzip, 7z and zipfile with the password). A 2 MB table
    makes the check read its entry ahead on a second thread."""
    data = data_dir("--markers", markers, "--big-mb", "2")
    shutil.rmtree(drive_c("ZIP"), ignore_errors=True)
    status, out = run_exe(data)
    check(status == 0, "exit status %d" % status)
    made = sorted(os.path.basename(p) for p in glob.glob(os.path.join(data, "*.ZIP")))
    prefixes = ["FV_ZAM_", "NORMY_", "POJEMNIK_", "VV2411_"]
    check(len(made) == 4 and [m[:len(p)] for m, p in zip(made, prefixes)] == prefixes,
          "archives made: %s" % made)
    for name in made:
        entries = archives_accepted(os.path.join(data, name))
        print(name, entries)
        check(entries, "%s is empty" % name)
    return data, made


def road_archives():
    """An unattended run makes the month's archive and the three side archives, with the
    password, and readers nobody here wrote accept them; exit status 0."""
    data, _ = run_backup("ZIPHASLO.TXT,TORVANK.TXT")
    shutil.rmtree(data)
    return 0


def road_unattended():
    """An unattended run without settings: the archives copied into C:\\ZIP of the
    prefix, byte for byte; exit status 0."""
    data, made = run_backup("ZIPHASLO.TXT,TORVANK.TXT")
    check(os.path.isdir(drive_c("ZIP")), "no C:\\ZIP after the run")
    for name in made:
        with open(os.path.join(data, name), "rb") as a, open(drive_c("ZIP", name), "rb") as c:
            check(a.read() == c.read(), "copy of %s in C:\\ZIP differs" % name)
    # The copies and the state file of the re-check of old copies.
    check(sorted(os.listdir(drive_c("ZIP"))) == sorted(made + ["ZIPKOPIA.CHK"]),
          "C:\\ZIP holds %s" % os.listdir(drive_c("ZIP")))
    shutil.rmtree(data)
    return 0


def road_no_month():
    """Without a console and without any month folder: the message as a plain line on
    standard output, and a normal end."""
    data = data_dir("--months", "")
    status, out = run_exe(data)
    check(status == 0, "exit status %d" % status)
    check("BRAK BAZ 01\\01" in out, "no BRAK BAZ 01\\01 in the output:\n" + out)
    shutil.rmtree(data)
    return 0


def road_prompt():
    """The month prompt on a Wine console in a terminal: the preset month, a month typed
    over it whose folder is missing gets the message twice in a frame, Esc at a second
    prompt ends the run quietly; exit status 0 both times."""
    data = data_dir()
    today = time.localtime()
    preset = "%02d.%02d" % (today.tm_mon, today.tm_year % 100)
    t = Tmux("wine %s '?'" % EXE, data)
    try:
        screen = t.wait_for("Wybierz miesiac.rok  [mm.rr] : " + preset)
        check(screen.splitlines()[24].startswith("Wybierz miesiac.rok  [mm.rr] : " + preset),
              "the prompt is not on the last row:\n" + screen)
        time.sleep(2.5)  # the first key of the first two seconds is swallowed
        t.keys("0125", literal=True)
        screen = t.wait_for("01.25 - to jakas pomylka!!!", timeout=20)
        check(any(c in screen for c in "╔┌") and any(c in screen for c in "╝┘"),
              "the message has no frame:\n" + screen)
        t.wait_for("EXIT=0", timeout=20)
    finally:
        t.close()
    t = Tmux("wine %s '?'" % EXE, data)
    try:
        t.wait_for("Wybierz miesiac.rok  [mm.rr] : " + preset)
        time.sleep(2.5)
        t.keys("Escape")
        screen = t.wait_for("EXIT=0", timeout=20)
        check("Wybierz miesiac.rok" in screen, "the prompt line went away:\n" + screen)
    finally:
        t.close()
    shutil.rmtree(data)
    return 0


def access_screen(t):
    """Types the access code of the settings screen (WROT, day, hour, taken when the
    window opened) and answers the screen with the form."""
    before = time.localtime()
    t.wait_for("PODAJ  HASŁO")
    after = time.localtime()
    if before.tm_hour != after.tm_hour:
        raise Failure("the hour turned while the access window opened; run again")
    t.keys("wrot%02d%02d" % (after.tm_mday, after.tm_hour), literal=True)
    t.keys("Enter")
    return t.wait_for("Gdzie kopiowac ZIPy")


def road_instal():
    """The settings screen on a Wine console: the access window and the form driven by
    keys, box characters and Polish letters right, the settings saved into BLAT.DBF."""
    from dbfread import DBF
    data = data_dir()
    t = Tmux("wine %s INSTAL" % EXE, data)
    try:
        screen = t.wait_for("PODAJ  HASŁO")
        check(any(c in screen for c in "╔┌╓╒"), "the access window has no frame:\n" + screen)
        screen = access_screen(t)
        check("C:\\ZIP" in screen, "no C:\\ZIP preset:\n" + screen)
        check(any(c in screen for c in "═─") and any(c in screen for c in "║│"),
              "the form has no frame:\n" + screen)
        print(screen)
        for text, keys in [("C:\\KOPIE", ["Enter"]), ("anna@example.com", ["Enter"]),
                           ("jan@example.com", ["Enter"]), ("127.0.0.1", ["Enter"]),
                           ("2525", ["Enter", "Enter"]), ("tajne", ["Enter"]),
                           ("127.0.0.1", ["Enter"]), ("anna", ["Enter"] + ["DC"] * 10),
                           ("sekret", ["Enter"])]:
            t.keys(text, literal=True)
            t.keys(*keys)
            time.sleep(0.3)
        t.wait_for("Zapisalem", timeout=20)
        t.wait_for("EXIT=0", timeout=20)
    finally:
        t.close()
    record = list(DBF(os.path.join(data, "BLAT.DBF"), raw=True))[0]
    want = {"KOPIE_DO": b"C:\\KOPIE", "E_MAIL_DO": b"anna@example.com",
            "E_MAIL_Z": b"jan@example.com", "SMTP": b"127.0.0.1", "PORT": b"2525",
            "ADRES_FTP": b"127.0.0.1", "USER_FTP": b"anna",
            "HASLO": blat_table.scramble(b"tajne", 30)}
    for field, value in want.items():
        check(record[field].rstrip(b" ") == value.rstrip(b" "),
              "%s stored as %r" % (field, record[field]))
    shutil.rmtree(data)
    return 0


def road_sharing():
    """Two ZIPKOPIA.EXE under Wine, the settings screen first: one is on the settings
    screen, holding BLAT.DBF; an unattended run started meanwhile makes and copies its
    archives (to C:\\ZIP), mails nothing and ends with status 2, the log saying why (no
    error.log); the screen then ends without saving."""
    data = data_dir()
    settings_with_standins(data)
    shutil.rmtree(drive_c("ZIP"), ignore_errors=True)
    with open(os.path.join(data, "BLAT.DBF"), "rb") as f:
        table = f.read()
    t = Tmux("wine %s INSTAL" % EXE, data)
    try:
        access_screen(t)
        status, out = run_exe(data)
        check(status == 2, "exit status %d" % status)
        check(not os.path.exists(os.path.join(data, "error.log")), "error.log written")
        with open(os.path.join(data, "ZIPKOPIA.LOG"), encoding="utf-8") as f:
            log = f.read()
        check("Open error: blat.dbf (DOS Error 32): answered Default (no terminal)\n" in log,
              "the log says:\n" + log)
        made = sorted(os.path.basename(p) for p in glob.glob(os.path.join(data, "*.ZIP")))
        check(made, "no archive was made")
        copied = sorted(n for n in os.listdir(drive_c("ZIP")) if n.upper().endswith(".ZIP"))
        check(copied == made, "copies in C:\\ZIP: %s, archives %s" % (copied, made))
        check(not os.path.exists(os.path.join(data, "blat.log")), "a mail was sent")
        # One at a time: Wine's console reads Esc and a key right after it as Alt+key.
        for key in ("Escape", "Enter", "Escape"):
            t.keys(key)
            time.sleep(0.7)
        t.wait_for("nie zapisalem", timeout=20)
        t.wait_for("EXIT=0", timeout=20)
    finally:
        t.close()
    with open(os.path.join(data, "BLAT.DBF"), "rb") as f:
        check(f.read() == table, "BLAT.DBF changed")
    shutil.rmtree(data)
    return 0


def road_one_run():
    """A backup held between two tables (a table held by another program brings up its
    alert on a Wine console) meets a second backup start in every mode, with a console
    and without: each touches nothing, says so and ends with status 3. The settings screen
    opens beside it (it takes no lock) and holds the settings table. The held table then
    comes free, Retry takes it in, the run meets the held settings table in its alert,
    Default goes on without the settings: the archive is whole, every table of the month,
    copied to C:\\ZIP, status 2."""
    data = data_dir()
    for i in range(40):
        shutil.copy(os.path.join(data, "24", "11", "kasa.dbf"),
                    os.path.join(data, "24", "11", "t%03d.dbf" % i))
    month = os.listdir(os.path.join(data, "24", "11"))
    tables = sorted("24/11/" + n for n in month)
    # Wine lists a folder in name order, letter case ignored (as NTFS does): the table that
    # sorts last is taken last, so the archive is begun when the run stops at it.
    held = max(month, key=lambda n: (n.upper(), n))
    # The alert of this unattended run must wait for the second starts, however slow.
    with open(os.path.join(data, "ZIPKOPIA.INI"), "w") as f:
        f.write("[run]\r\nalert_minutes = 60\r\n")
    shutil.rmtree(drive_c("ZIP"), ignore_errors=True)
    holder = Held(data, "24\\11\\" + held)
    first = screen = None
    try:
        first = Tmux("wine %s" % EXE, data)
        first.wait_for("Error BASE/2020", timeout=120)
        temps = glob.glob(os.path.join(data, "VV2411_*.ZKTMP"))
        check(temps, "no archive was begun before %s: the folder was not listed in name order"
              % held)
        before = os.stat(temps[0])
        for args in ([], ["11.24"]):
            status, out = run_exe(data, args)
            check(status == 3, "%s without a console: exit status %d" % (args, status))
            check("ZIPKOPIA JUŻ PRACUJE" in out, "%s without a console says:\n%s" % (args, out))
        for args in ("", "?"):
            t = Tmux(("wine %s %s" % (EXE, args)).strip(), data)
            try:
                t.wait_for("ZIPKOPIA JUŻ PRACUJE", timeout=60)
                t.wait_for("EXIT=3", timeout=60)
            finally:
                t.close()
        after = os.stat(temps[0])
        check((before.st_ino, before.st_dev) == (after.st_ino, after.st_dev),
              "the first run's archive was removed meanwhile")
        screen = Tmux("wine %s INSTAL" % EXE, data)
        access_screen(screen)  # BLAT.DBF made and held
        holder.release()
        first.keys("R")
        first.wait_for("Error BASE/1001", timeout=300)
        first.keys("D")
        first.wait_for("EXIT=2", timeout=300)
        for key in ("Escape", "Enter", "Escape"):
            screen.keys(key)
            time.sleep(0.7)
        screen.wait_for("EXIT=0", timeout=20)
    finally:
        for t in (first, screen):
            if t:
                t.close()
        holder.release()
    with open(os.path.join(data, "ZIPKOPIA.LOG"), encoding="utf-8") as f:
        log = f.read()
    print("ZIPKOPIA.LOG:\n" + log)
    check(log.count("refused: another run holds ZIPKOPIA.LCK, nothing done, status 3)\n") == 4,
          "the log does not show four starts refused")
    check(log.count("end status ") == 2, "more blocks than the night's and the screen's")
    check("removed " not in log, "a second start or the screen removed something")
    made = glob.glob(os.path.join(data, "VV2411_*.ZIP"))
    check(len(made) == 1, "archives made: %s" % made)
    with zipfile.ZipFile(made[0]) as z:
        names = sorted(z.namelist())
    check(names == tables, "archive holds %d entries of %d tables" % (len(names), len(tables)))
    check(subprocess.run(["unzip", "-tq", made[0]], stdout=subprocess.DEVNULL).returncode == 0,
          "unzip -t refuses %s" % made[0])
    check(os.path.exists(drive_c("ZIP", os.path.basename(made[0]))), "no copy in C:\\ZIP")
    shutil.rmtree(data)
    return 0


def road_held_table():
    """A table held by another Windows program with share mode 0: the unattended run goes
    on without it and ends with status 2; ZIPKOPIA.LOG names the table as left out with
    DOS error 32, and the month's archive, verified, holds the other tables."""
    data = data_dir()
    shutil.rmtree(drive_c("ZIP"), ignore_errors=True)
    with Held(data, "24\\11\\kasa.dbf"):
        status, _ = run_exe(data)
    with open(os.path.join(data, "ZIPKOPIA.LOG"), encoding="utf-8") as f:
        log = f.read()
    print("ZIPKOPIA.LOG:\n" + log)
    check(status == 2, "exit status %d" % status)
    check("left out 24\\11\\kasa.dbf: held by another program (DOS Error 32)" in log,
          "the log does not name the held table")
    made = glob.glob(os.path.join(data, "VV2411_*.ZIP"))
    check(len(made) == 1, "archives made: %s" % made)
    check(re.search(r"archive VV2411_\S+: 2 entries, \d+ bytes, verified", log),
          "the log does not show the archive verified")
    with zipfile.ZipFile(made[0]) as z:
        names = sorted(z.namelist())
    check(names == ["24/11/dok.dbf", "24/11/slow.dbf"], "archive holds %s" % names)
    check(subprocess.run(["unzip", "-tq", made[0]], stdout=subprocess.DEVNULL).returncode == 0,
          "unzip -t refuses %s" % made[0])
    shutil.rmtree(data)
    return 0


def road_held_table_unanswered():
    """A table held by another Windows program with share mode 0 brings up its alert on a
    Wine console, and nobody answers it: after alert_minutes (0.05: 3 s) the unattended run
    takes Default by itself, logs it, archives and delivers the rest, and ends with
    status 2."""
    data = data_dir()
    with open(os.path.join(data, "ZIPKOPIA.INI"), "w") as f:
        f.write("[run]\r\nalert_minutes = 0.05\r\n")
    shutil.rmtree(drive_c("ZIP"), ignore_errors=True)
    with Held(data, "24\\11\\kasa.dbf"):
        t = Tmux("wine %s" % EXE, data)
        try:
            t.wait_for("(DOS Error 32)", timeout=120)
            shown = time.monotonic()
            screen = t.wait_for("EXIT=", timeout=120)  # no key is sent
            waited = time.monotonic() - shown
        finally:
            t.close()
    print(screen)
    check("EXIT=2" in screen, "the run did not end with 2:\n" + screen)
    check(waited > 1.0, "the alert did not wait (%.1f s)" % waited)
    with open(os.path.join(data, "ZIPKOPIA.LOG"), encoding="utf-8") as f:
        log = f.read()
    print("ZIPKOPIA.LOG:\n" + log)
    check(re.search(r"alert Error BASE/2020  Table left out: 24\\11\\kasa\.dbf .*\(DOS Error 32\): "
                    r"answered Default \(no answer within 0\.05 minutes\)\n", log),
          "the log does not show the alert answered after the limit")
    check(log.endswith("end status 2\n"), "the log does not end with status 2")
    made = glob.glob(os.path.join(data, "VV2411_*.ZIP"))
    check(len(made) == 1, "archives made: %s" % made)
    with zipfile.ZipFile(made[0]) as z:
        names = sorted(z.namelist())
    check(names == ["24/11/dok.dbf", "24/11/slow.dbf"], "archive holds %s" % names)
    check(subprocess.run(["unzip", "-tq", made[0]], stdout=subprocess.DEVNULL).returncode == 0,
          "unzip -t refuses %s" % made[0])
    copy = os.path.join(drive_c("ZIP"), os.path.basename(made[0]))
    check(os.path.exists(copy), "the archive was not delivered to C:\\ZIP")
    shutil.rmtree(data)
    return 0


def road_mailer():
    """An unattended run with settings: copies in the configured folder, and the stand-in
    mailer (a Windows program, run through Wine's cmd.exe) gets text.txt and the command
    line of each archive, main archive first."""
    data = data_dir("--markers", "ZIPHASLO.TXT,TORVANK.TXT")
    settings_with_standins(data)
    started = time.localtime()
    status, out = run_exe(data)
    check(status == 0, "exit status %d" % status)
    check(os.path.isdir(drive_c("KOPIE")), "no C:\\KOPIE after the run")
    made = sorted(os.path.basename(p) for p in glob.glob(os.path.join(data, "*.ZIP")))
    check(sorted(os.listdir(drive_c("KOPIE"))) == sorted(made + ["ZIPKOPIA.CHK"]),
          "C:\\KOPIE holds %s, made %s"
          % (os.listdir(drive_c("KOPIE")), made))
    by_prefix = {n.split("_")[0][:2]: n for n in made}
    order = [(by_prefix["VV"], "kopia danych VAT"), (by_prefix["FV"], "kopia danych ZAM"),
             (by_prefix["PO"], "kopia danych POJ"), (by_prefix["NO"], "kopia NORM")]
    with open(os.path.join(data, "blat.log"), "rb") as f:
        calls = f.read().decode("utf-8").split("=== call\n")[1:]
    check(len(calls) == 4, "%d mailer calls:\n%s" % (len(calls), calls))
    date = time.strftime("%d.%m.%Y", started)
    for call, (archive, subject) in zip(calls, order):
        expected = ("blat.exe text.txt -to anna@example.com -server 127.0.0.1 -subject "
                    "\"%s\" -attach %s -u jan@example.com -f jan@example.com -pw tajne "
                    "-port 2525" % (subject, archive))
        cmdline = call.split("\n", 1)[0][len("cmdline: "):]
        check(cmdline.strip() == expected, "command line %r, expected %r" % (cmdline, expected))
        check("arg: %s\n" % subject in call, "subject not one argument:\n" + call)
        text = call[call.index("file text.txt "):].split("\n", 1)[1]
        check(re.match(r"%s, \d\d:\d\d:\d\d kopia danych %s\r\n\r\n\n=== end" %
                       (re.escape(date), re.escape(archive)), text),
              "text.txt was %r" % text[:80])
    shutil.rmtree(data)
    return 0


def settings_with_standins(data, **settings):
    """BLAT.DBF with mail settings (and whatever else is given), the stand-in as blat.exe
    and as ftp.exe in the data directory."""
    values = dict(kopie_do="C:\\KOPIE", email_do="anna@example.com",
                  email_z="jan@example.com", haslo="tajne", smtp="127.0.0.1", port="2525")
    values.update(settings)
    blat_table.write(os.path.join(data, "BLAT.DBF"), **values)
    for name in ("blat.exe", "ftp.exe"):
        shutil.copy(STANDIN, os.path.join(data, name))
    shutil.rmtree(drive_c("KOPIE"), ignore_errors=True)


def road_ftp():
    """An unattended run with an FTP address: the FTP client (the stand-in, through
    Wine's cmd.exe) gets the command line and the script, which is gone afterwards."""
    data = data_dir()
    settings_with_standins(data, adres_ftp="127.0.0.1", user_ftp="anna", haslo_ftp="sekret")
    status, out = run_exe(data)
    check(status == 0, "exit status %d" % status)
    main = [n for n in os.listdir(data) if n.startswith("VV2411_")]
    check(len(main) == 1, "main archive: %s" % main)
    with open(os.path.join(data, "ftp.log"), "rb") as f:
        log = f.read().decode("utf-8")
    print(log)
    calls = log.split("=== call\n")[1:]
    check(len(calls) == 2, "%d FTP calls (the upload and the size query)" % len(calls))
    cmdline = calls[0].split("\n", 1)[0][len("cmdline: "):]
    check(cmdline == "ftp -n -s:ftp1.txt " + "127.0.0.1".ljust(30)
          or cmdline.rstrip() == "ftp -n -s:ftp1.txt 127.0.0.1",
          "FTP command line %r" % cmdline)
    script = ("user " + "anna".ljust(30) + " " + "sekret".ljust(10) + "\r\nbinary\r\nput \"%s\""
              "\r\nquit\r\ncls" % main[0])
    check("file ftp1.txt %d:\n%s\n=== end" % (len(script), script) in calls[0],
          "ftp1.txt was not as expected:\n" + calls[0])
    check(not os.path.exists(os.path.join(data, "ftp1.txt")), "ftp1.txt is still there")
    shutil.rmtree(data)
    return 0


def road_live_screen():
    """A long run on a Wine console in a terminal: the month notice goes after about a
    second while the archiving goes on, each path line comes as its table's archiving
    begins, and the large table's line shows a percentage meanwhile."""
    data = data_dir("--big-mb", "48")
    before = set(os.listdir(data))

    def written():
        total = 0
        for name in set(os.listdir(data)) - before:
            try:
                total += os.path.getsize(os.path.join(data, name))
            except OSError:
                pass
        return total

    t = Tmux("wine %s 11.24" % EXE, data)
    samples = []  # (seconds, screen rows, bytes written, ended)
    start = time.monotonic()
    try:
        while True:
            rows = t.screen().split("\n")
            ended = any("EXIT=" in row for row in rows)  # where the program left the cursor
            samples.append((time.monotonic() - start, rows, written(), ended))
            if ended:
                break
            check(time.monotonic() - start < 300, "the run did not end:\n" + "\n".join(rows))
            time.sleep(0.05)
    finally:
        t.close()
    final = samples[-1][2]
    shown = "\n\n".join("%.2fs %d bytes:\n%s" % (s, n, "\n".join(r)) for s, r, n, _ in samples[::10])
    check("EXIT=0" in "\n".join(samples[-1][1]), "exit status:\n" + "\n".join(samples[-1][1]))

    def notice(rows):
        return len(rows) > 17 and "24\\11" in rows[17] and "\u2551" in rows[17]
    on = next((i for i, s in enumerate(samples) if notice(s[1])), None)
    check(on is not None, "the month notice never showed:\n" + shown)
    off = next(i for i, s in enumerate(samples) if i > on and not notice(s[1]))
    print("notice shown for %.2f s" % (samples[off][0] - samples[on][0]))
    check(samples[off][0] - samples[on][0] < 3.0 and not samples[off][3] and samples[off][2] < final,
          "the notice stayed while the archive was built:\n" + shown)
    big = "24\\11\\ksiega.dbf"
    first = next(s for s in samples if any(row.startswith(big) for row in s[1]))
    check(first[2] < final and not first[3], "the path line came only after the work:\n" + shown)
    check(any(re.fullmatch(re.escape(big) + r" +\d{1,3}%", row.rstrip())
              for s in samples for row in s[1]),
          "no percentage on the large table's line:\n" + shown)
    shutil.rmtree(data)
    return 0


def road_terminal_mailer():
    """A run on a Wine console in tmux with four mails: what the mailer printed stays on
    the screen, and the run goes on two rows below it, the screen scrolling along."""
    data = data_dir("--markers", "TORVANK.TXT")
    settings_with_standins(data)
    t = Tmux("wine %s" % EXE, data)
    try:
        screen = t.wait_for("EXIT=", timeout=120)
    finally:
        t.close()
    check("EXIT=0" in screen, "the run did not end with 0:\n" + screen)
    rows = screen.splitlines()
    printed = [i for i, row in enumerate(rows) if row == "stand-in blat: 17 arguments"]
    print(screen)
    check(len(printed) >= 3, "the mailer's lines are not on the screen:\n" + screen)
    for a, b in zip(printed, printed[1:]):
        check(b - a == 3, "the run did not go on two rows below the mailer's line:\n" + screen)
    shutil.rmtree(data)
    return 0


def road_copy_alert():
    """A side archive that was not made: the open error alert on a Wine console, answered
    by keys: Default goes on without that copy (status 2), Quit ends with error.log
    (status 1)."""
    for key, status in (("D", 2), ("Q", 1)):
        data = data_dir("--markers", "TORVANK.TXT")
        shutil.rmtree(os.path.join(data, "FV_ZAM"))
        settings_with_standins(data)
        t = Tmux("wine %s" % EXE, data)
        try:
            end = time.monotonic() + 120
            while time.monotonic() < end:
                screen = t.screen()
                # The alert's last text drawn: the whole alert is on the screen.
                if "(DOS Error 2)" in screen or "EXIT=" in screen:
                    break
                time.sleep(0.2)
            check("Error BASE/2012  Open error: FV_ZAM_" in screen and "(DOS Error 2)" in screen,
                  "no open error alert:\n" + screen)
            check(any(c in screen for c in "╔┌"), "the alert has no frame:\n" + screen)
            t.keys(key)
            screen = t.wait_for("EXIT=", timeout=60)
            check("EXIT=%d" % status in screen, "after %s:\n%s" % (key, screen))
        finally:
            t.close()
        check(os.path.exists(os.path.join(data, "error.log")) == (status == 1),
              "error.log after %s" % key)
        copied = os.listdir(drive_c("KOPIE"))
        check(any(n.startswith("VV2411_") for n in copied), "no main archive copied")
        check(any(n.startswith("POJEMNIK_") for n in copied) == (status != 1),
              "after %s the copies are %s" % (key, copied))
        shutil.rmtree(data)
    return 0


def road_gate():
    """The mail gate: with the port empty, or without BLAT.EXE, no mail is sent and the
    copies are still made; exit status 0."""
    for what in ("no port", "no mailer"):
        data = data_dir()
        settings_with_standins(data, port="" if what == "no port" else "2525")
        if what == "no mailer":
            os.remove(os.path.join(data, "blat.exe"))
        status, out = run_exe(data)
        check(status == 0, "%s: exit status %d" % (what, status))
        check(not os.path.exists(os.path.join(data, "blat.log")), "%s: a mail was sent" % what)
        check(not os.path.exists(os.path.join(data, "text.txt")), "%s: text.txt written" % what)
        check(os.path.isdir(drive_c("KOPIE"))
              and any(n.startswith("VV2411_") for n in os.listdir(drive_c("KOPIE"))),
              "%s: no copy" % what)
        shutil.rmtree(data)
    return 0


def road_copy_alert_without_console():
    """A side archive that was not made, in a run without a console: the copy alert is
    answered Default, that copy is left out and logged, the other archives are still
    copied and mailed, and the run ends with status 2 (no error.log)."""
    data = data_dir("--markers", "TORVANK.TXT")
    shutil.rmtree(os.path.join(data, "FV_ZAM"))
    settings_with_standins(data)
    status, out = run_exe(data, timeout=120)
    check(status == 2, "exit status %d" % status)
    check(not os.path.exists(os.path.join(data, "error.log")), "error.log written")
    with open(os.path.join(data, "ZIPKOPIA.LOG"), "rb") as f:
        log = f.read().decode("utf-8")
    check(re.search(r"alert Error BASE/2012  Open error: FV_ZAM_\S+ \(DOS Error 2\): "
                    r"answered Default \(no terminal\)\r\n", log), "the log says:\n" + log)
    check(log.endswith("end status 2\r\n"), "the log says:\n" + log)
    copied = os.listdir(drive_c("KOPIE"))
    check(any(n.startswith("VV2411_") for n in copied) and
          any(n.startswith("POJEMNIK_") for n in copied), "the copies are %s" % copied)
    with open(os.path.join(data, "blat.log"), "rb") as f:
        calls = f.read().decode("utf-8").split("=== call\n")[1:]
    check(any('"kopia danych POJ"' in c for c in calls), "no mail of the containers archive")
    shutil.rmtree(data)
    return 0


def road_injection():
    """Settings values full of cmd.exe's special characters, through a whole run and Wine's
    cmd.exe: the mailer gets each as one argument, and nothing else runs."""
    data = data_dir()
    values = {"email_do": "& echo x > pwned1.txt", "email_z": "jan | echo x > pwned2.txt",
              "smtp": "smtp > pwned3.txt", "haslo": "p^q (a) !b! \" &echo>pwned4"}  # 30 at most
    settings_with_standins(data, **values)
    status, out = run_exe(data)
    check(status == 0, "exit status %d" % status)
    with open(os.path.join(data, "blat.log"), "rb") as f:
        call = f.read().decode("utf-8", "replace").split("=== call\n")[1]
    args = [line[len("arg: "):] for line in call.splitlines() if line.startswith("arg: ")]
    print(args)
    check(len(args) == 17, "%d arguments: %s" % (len(args), args))
    for flag, key in (("-to", "email_do"), ("-u", "email_z"), ("-f", "email_z"),
                      ("-server", "smtp"), ("-pw", "haslo")):
        check(args[args.index(flag) + 1] == values[key], "%s got %r" % (flag, args))
    pwned = [n for n in os.listdir(data) if n.startswith("pwned")]
    check(not pwned, "commands ran: %s" % pwned)
    shutil.rmtree(data)
    return 0


def road_static_exe():
    """ZIPKOPIA.EXE is one file: it imports no DLL but those of Windows itself."""
    system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll",
              "ws2_32.dll", "ole32.dll", "oleaut32.dll", "bcrypt.dll", "ntdll.dll",
              "shlwapi.dll", "gdi32.dll"}
    p = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], stdout=subprocess.PIPE,
                       check=True)
    dlls = re.findall(r"DLL Name: (\S+)", p.stdout.decode())
    print("imports:", dlls)
    check(dlls and all(d.lower() in system for d in dlls), "imports: %s" % dlls)
    return 0


# Wine 8 writes no Application log; it traces the calls: ReportEventW's arguments on the
# advapi channel (type, category, event ID, number of strings), then each string on the
# eventlog channel (cut by Wine after some 200 characters, marked "...").
EVENT_CALL = re.compile(r"fixme:advapi:ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]{4}),0x[0-9a-f]{4},"
                        r"0x([0-9a-f]{8}),[0-9A-Fa-f]+,0x([0-9a-f]{4}),")
EVENT_TEXT = re.compile(r'(trace|warn|err):eventlog:ReportEventW L"((?:[^"\\]|\\.)*)"(\.\.\.)?')
SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\zipkopia"


def unescape_wine(text):
    """A string as Wine's debugstr_w writes it, back as it was."""
    return re.sub(r"\\(x[0-9a-fA-F]{4}|[0-9a-fA-F]{4}|.)",
                  lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(
                      m.group(1), chr(int(m.group(1).lstrip("x"), 16))
                      if len(m.group(1)) >= 4 else m.group(1)),
                  text)


def run_traced(data, args=()):
    """Runs ZIPKOPIA.EXE without a console, Wine tracing the event log; the exit status and
    every event reported: (type, ID, number of strings, trace channel, text, cut by Wine)."""
    p = subprocess.run(["wine", EXE, *args], cwd=data, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300,
                       env=wine_env(WINEDEBUG="-all,+eventlog,fixme+advapi"))
    trace = p.stderr.decode("utf-8", "replace")
    events = []
    for line in trace.splitlines():
        call = EVENT_CALL.search(line)
        if call:
            events.append([int(call.group(1), 16), int(call.group(2), 16),
                           int(call.group(3), 16)])
            continue
        text = EVENT_TEXT.search(line)
        if text and events and len(events[-1]) == 3:
            events[-1] += [text.group(1), unescape_wine(text.group(2)), bool(text.group(3))]
    print("--- ZIPKOPIA.EXE %s: status %d, events %s" % (" ".join(args), p.returncode, events))
    return p.returncode, [tuple(e) for e in events]


def new_log_lines(data, seen):
    """The lines of ZIPKOPIA.LOG after the first `seen`."""
    with open(os.path.join(data, "ZIPKOPIA.LOG"), encoding="utf-8") as f:
        return f.read().splitlines()[seen:]


def road_event_log():
    """One event per run in the Application log: a good night is event 100 of type
    Information, a night that left a table out 102 Warning, a start refused by the run lock
    103 Warning, a night stopped on an error 101 Error; the text is the notice's subject
    line, a blank line and the run's log block (all but its last line, written after the
    event). The first run registers the source with ZIPKOPIA.EXE as its message file
    (Wine's processes may write HKLM); event_log = no writes none."""
    data = data_dir()
    with open(os.path.join(data, "ZIPKOPIA.INI"), "w") as f:
        f.write("[run]\r\noffice = BIURO-7\r\n")
    shutil.rmtree(drive_c("ZIP"), ignore_errors=True)
    subprocess.run(["wine", "reg", "delete", SOURCE_KEY, "/f"], env=wine_env(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    information, warning, error = 4, 2, 1  # EVENTLOG_INFORMATION_TYPE, _WARNING_, _ERROR_
    cases = [("a good night", None, 0, information, 100, "trace",
              "zipkopia BIURO-7: 24\\11 status 0, all done"),
             ("a table held", "24\\11\\kasa.dbf", 2, warning, 102, "warn",
              "zipkopia BIURO-7: 24\\11 status 2, 1 table left out"),
             ("the run lock held", "ZIPKOPIA.LCK", 3, warning, 103, "warn",
              "zipkopia BIURO-7: no month status 3, see the log"),
             ("a settings table that is none", "BLAT.DBF", 1, error, 101, "err",
              "zipkopia BIURO-7: 24\\11 status 1, stopped on an error")]
    seen = 0
    for what, held, want_status, want_type, want_id, channel, subject in cases:
        if held == "BLAT.DBF":
            with open(os.path.join(data, held), "w") as f:
                f.write("not a table")  # the settings load stops: Quit without a console
            status, events = run_traced(data)
        elif held:
            open(os.path.join(data, held.replace("\\", "/")), "ab").close()
            with Held(data, held):
                status, events = run_traced(data)
        else:
            status, events = run_traced(data)
        lines = new_log_lines(data, seen)
        seen += len(lines)
        lines = [line for line in lines if line]  # runs' blocks stand apart by a blank line
        check(status == want_status, "%s: exit status %d" % (what, status))
        check(len(events) == 1 and len(events[0]) == 6, "%s: events %s" % (what, events))
        kind, event_id, strings, got_channel, text, cut = events[0]
        check((kind, event_id, strings, got_channel) == (want_type, want_id, 1, channel),
              "%s: type, ID, strings, channel %s" % (what, events[0][:4]))
        if held == "ZIPKOPIA.LCK":
            # A start refused for another run writes one line apart: its event's text.
            full = subject + "\r\n\r\n" + lines[-1][20:]
        else:
            full = subject + "\r\n\r\n" + "".join(line + "\r\n" for line in lines[:-1])
        check(text == full or (cut and len(text) >= 150 and full.startswith(text)),
              "%s: the event's text\n%r\nis not\n%r" % (what, text, full))
        registered = "event source zipkopia registered in the Application log"
        logged = registered in [line[20:] for line in lines]
        check(logged == (what == "a good night"),
              "%s: the registration is logged %s" % (what, logged))
    query = subprocess.run(["wine", "reg", "query", SOURCE_KEY], env=wine_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    values = query.stdout.decode("utf-8", "replace")
    print(values)
    check(re.search(r"EventMessageFile\s+REG_EXPAND_SZ\s+Z:\\.*\\ZIPKOPIA\.EXE", values, re.I),
          "EventMessageFile is not ZIPKOPIA.EXE:\n" + values)
    check(re.search(r"TypesSupported\s+REG_DWORD\s+0x7\b", values), "TypesSupported:\n" + values)
    os.remove(os.path.join(data, "BLAT.DBF"))
    with open(os.path.join(data, "ZIPKOPIA.INI"), "a") as f:
        f.write("[monitor]\r\nevent_log = no\r\n")
    status, events = run_traced(data)
    check(status == 0 and events == [], "event_log = no: status %d, events %s" % (status, events))
    shutil.rmtree(data)
    return 0


def road_unit():
    """The unit tests of the Windows build, under Wine (their own CTest, their own prefix)."""
    built(os.path.join(WIN_BUILD, "CTestTestfile.cmake"))
    return subprocess.run(["ctest", "--test-dir", WIN_BUILD, "--output-on-failure"]).returncode


ROADS = {"unit": road_unit, "console": road_console, "unattended": road_unattended,
         "no_month": road_no_month, "prompt": road_prompt, "instal": road_instal,
         "sharing": road_sharing, "mailer": road_mailer, "archives": road_archives,
         "ftp": road_ftp, "terminal_mailer": road_terminal_mailer, "copy_alert": road_copy_alert,
         "gate": road_gate, "copy_alert_without_console": road_copy_alert_without_console,
         "injection": road_injection, "static_exe": road_static_exe,
         "held_table": road_held_table, "live_screen": road_live_screen,
         "held_table_unanswered": road_held_table_unanswered,
         "one_run": road_one_run, "event_log": road_event_log}


def main():
    road = sys.argv[1]
    if not shutil.which("wine"):
        print("skipped: Wine is not installed on this machine (package wine64)")
        return 77
    # A road runs once: a failure is a failure. Wine 8's cmd.exe says "Can't recognize
    # 'blat.exe ...'" not only for a program it cannot find but also for one it found and
    # could not start (CreateProcess failed), e.g. a stand-in that is no whole program
    # because build-win was being relinked while it was copied. Started about 1,000 times
    # on a machine loaded 6 times over (through ZIPKOPIA.EXE and cmd.exe, with a console
    # and without, and straight from a Windows program), the stand-in always started, so
    # nothing here waits or retries for it.
    try:
        if road != "unit":
            built(EXE)
        return ROADS[road]()
    except Failure as e:
        print("FAILED:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
