#!/usr/bin/python3
"""End-to-end runs of ZIPKOPIA.EXE under Wine on the way out: the upload confirmed by
the size the FTP client reports, the time limit ending a hung mailer with every
process it started, the notice mail and check-in ping at the end of a run, and the
rclone delivery's command lines and outcomes.

    wine_delivery.py ROAD

Works like wine_e2e.py (same prefix, same stand-in): a missing Windows build fails the
road, and only a machine without Wine skips it.
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_e2e as w  # noqa: E402
from wine_e2e import check  # noqa: E402

SECRETS = ("ftp1.txt", "ftp2.txt", "ftp2out.txt")


def log_lines(data):
    """The texts of ZIPKOPIA.LOG's lines, without their time stamps."""
    path = os.path.join(data, "ZIPKOPIA.LOG")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line[20:] for line in f.read().splitlines() if len(line) > 20]


def run_with(data, **env):
    """run_exe with variables of its own for the run (and so for the stand-ins)."""
    saved = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        return w.run_exe(data)
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def one_try(data):
    """ZIPKOPIA.INI with one try for each delivery: a failure is met once, without waits."""
    with open(os.path.join(data, "ZIPKOPIA.INI"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("[delivery]\ntries = 1\n")


def road_confirm():
    """The upload and then the quiet size query through Wine's cmd.exe: the stand-in
    answers "213 N" as the Windows client prints it; the same size confirms the upload
    (status 0), a smaller one does not (status 2). A server without SIZE and MLST that
    lists the file confirms it by a third quiet session's listing (status 0). No script is
    left either way."""
    for short, no_size, status in (("", "", 0), ("10", "", 2), ("", "1", 0)):
        data = w.data_dir()
        w.settings_with_standins(data, adres_ftp="127.0.0.1", user_ftp="anna",
                                 haslo_ftp="sekret")
        one_try(data)
        got, out = run_with(data, STANDIN_SHORT=short, STANDIN_NO_SIZE=no_size)
        log = log_lines(data)
        print("\n".join(log))
        check(got == status, "STANDIN_SHORT=%r STANDIN_NO_SIZE=%r: exit status %d" % (
            short, no_size, got))
        main = [n for n in os.listdir(data) if n.startswith("VV2411_")][0]
        size = os.path.getsize(os.path.join(data, main))
        what = "ftp %s to 127.0.0.1: " % main
        check(what + "client exit status 0" in log, "no exit status of the client")
        if short:
            want = what + "upload NOT confirmed: the server has %d bytes, the archive %d" % (
                size - 10, size)
        elif no_size:
            want = what + "uploaded, confirmed %d bytes by the listing" % size
        else:
            want = what + "uploaded, confirmed %d bytes" % size
        check(want in log, "no %r in the log" % want)
        with open(os.path.join(data, "ftp.log"), "rb") as f:
            calls = f.read().decode("utf-8").split("=== call\n")[1:]
        check(len(calls) == (3 if no_size else 2), "%d FTP calls" % len(calls))
        user = "user " + "anna".ljust(30) + " " + "sekret".ljust(10)
        queries = [user + "\r\nbinary\r\nliteral SIZE %s\r\nquit\r\n" % main]
        if no_size:
            queries.append(user + "\r\nliteral MLST %s\r\ndir %s\r\nquit\r\n" % (main, main))
        for query, script in zip(calls[1:], queries):
            check(query.startswith("cmdline: ftp -n -s:ftp2.txt 127.0.0.1"), "query: " + query)
            check("file ftp2.txt %d:\n%s\n=== end" % (len(script), script) in query,
                  "the query's script was not as expected:\n" + query)
        # The queries printed nothing where the run's output goes.
        check(out.count("stand-in ftp:") == 1 and "213 " not in out and "-rw-" not in out,
              "a query reached the screen:\n" + out)
        for name in SECRETS:
            check(not os.path.exists(os.path.join(data, name)), name + " is still there")
        shutil.rmtree(data)
    return 0


def processes_in(folder):
    """Linux ids of the processes whose current folder is the given one."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath(os.readlink("/proc/%s/cwd" % pid)) == os.path.realpath(folder):
                found.append(int(pid))
        except OSError:
            pass
    return found


def road_time_limit():
    """Every mailer hangs, with a second process of its own that shows it lives by a
    heartbeat. With the limit at 5 seconds through ZIPKOPIA_COMMAND_SECONDS the run ends
    each mailer's job (the heartbeat stops), logs it, goes on to the upload and ends
    with status 2."""
    data = w.data_dir()
    w.settings_with_standins(data, adres_ftp="127.0.0.1", user_ftp="anna", haslo_ftp="sekret")
    one_try(data)
    try:
        got, out = run_with(data, STANDIN_HANG="blat", ZIPKOPIA_COMMAND_SECONDS="5")
        log = log_lines(data)
        print("\n".join(log))
        check(got == 2, "exit status %d" % got)
        hung = [line for line in log if line.startswith("mail ") and line.endswith(
            ": mailer still running at the time limit of 5 seconds, ended")]
        check(len(hung) == 2, "the hung mailers are not logged as ended")
        check(any("uploaded, confirmed" in line for line in log), "no upload after the mails")
        beats = os.path.join(data, "heartbeat.txt")
        check(os.path.exists(beats), "the mailer's second process never ran")
        time.sleep(1)
        before = os.path.getsize(beats)
        time.sleep(2)
        check(os.path.getsize(beats) == before, "the mailer's second process still runs")
    finally:
        for pid in processes_in(data):  # whatever of the run is left, so the test ends
            try:
                os.kill(pid, 9)
            except OSError:
                pass
    shutil.rmtree(data)
    return 0


def road_notice():
    """ZIPKOPIA.INI asks for a notice always and for a check-in ping: after the four
    archive mails the stand-in mailer gets the notice's command line (subject one argument,
    no attachment) with the log block in a body file of its own, zknotice.txt, gone
    afterwards, while text.txt keeps the last archive mail's body; and the stand-in curl.exe
    is called at the start and the end with nothing on its command line but the config
    file, which is gone afterwards. The mailer stands as BLAT.EXE: every command line still
    names it blat.exe."""
    token = "0f3c-wine-check-in-token"
    data = w.data_dir("--markers", "TORVANK.TXT")
    w.settings_with_standins(data)
    os.rename(os.path.join(data, "blat.exe"), os.path.join(data, "BLAT.EXE"))
    shutil.copy(w.STANDIN, os.path.join(data, "curl.exe"))
    with open(os.path.join(data, "ZIPKOPIA.INI"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write("[run]\noffice = BIURO-1\n[notice]\nwhen = always\n"
                "to = it@example.com\nping = http://127.0.0.1:9/ping/%s\n" % token)
    got, out = w.run_exe(data)
    log = log_lines(data)
    print("\n".join(log))
    check(got == 0, "exit status %d" % got)
    with open(os.path.join(data, "blat.log"), "rb") as f:
        calls = f.read().decode("utf-8").split("=== call\n")[1:]
    check(len(calls) == 5, "%d mailer calls" % len(calls))
    for call in calls:
        check(call.startswith("cmdline: blat.exe "), "the mailer named otherwise:\n" + call)
    cmdline = calls[4].split("\n", 1)[0][len("cmdline: "):].strip()
    subject = "zipkopia BIURO-1: 24\\11 status 0, all done"
    expected = ("blat.exe zknotice.txt -to it@example.com -server 127.0.0.1 -subject \"%s\" "
                "-u jan@example.com -f jan@example.com -pw tajne -port 2525" % subject)
    check(cmdline == expected, "notice command line %r, expected %r" % (cmdline, expected))
    check("arg: %s\n" % subject in calls[4], "subject not one argument:\n" + calls[4])
    check("start, unattended\r\n" in calls[4] and "check-in start: sent\r\n" in calls[4],
          "zknotice.txt is not the log block:\n" + calls[4])
    check(not os.path.exists(os.path.join(data, "zknotice.txt")), "zknotice.txt is left")
    with open(os.path.join(data, "text.txt"), "rb") as f:
        text = f.read()
    check(b" kopia danych NORMY_" in text and b"start, unattended" not in text,
          "text.txt is not the last archive mail's body: %r" % text[:80])
    check("notice mailed to it@example.com" in log, "the notice is not logged")
    with open(os.path.join(data, "curl.log"), "rb") as f:
        curl = f.read().decode("utf-8")
    pings = curl.split("=== call\n")[1:]
    check(len(pings) == 2, "%d curl calls" % len(pings))
    for call in pings:
        cmdline = call.split("\n", 1)[0][len("cmdline: "):].strip()
        check(cmdline == "curl -K zkping.cfg", "curl command line %r" % cmdline)
    check(log[1] == "check-in start: sent" and log[-2] == "check-in 0: sent",
          "the pings are not logged")
    for name in os.listdir(data):
        path = os.path.join(data, name)
        if os.path.isfile(path) and name != "ZIPKOPIA.INI":
            with open(path, "rb") as f:
                check(token.encode() not in f.read(), "%s holds the ping address" % name)
    check(not any(n.startswith("zkping") for n in os.listdir(data)), "a ping file is left")
    shutil.rmtree(data)
    return 0


def road_rclone():
    """The rclone delivery through Wine's cmd.exe, with the stand-in as rclone.exe beside
    ZIPKOPIA.EXE (looked at before the PATH): the store and the check each get their
    command line (the remote with a blank one argument, the config named, rclone's own
    retries bounded); the stand-in's verdict "= NAME" by MD5 confirms the file (status 0),
    "* NAME" does not, after every try (status 2). The outcome stands in ZIPKOPIA.LAST,
    and rclone's output file is gone."""
    import json
    folder = os.path.join(w.WORK, "rclone exe")  # a blank, as in C:\Program Files
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    exe = os.path.join(folder, "ZIPKOPIA.EXE")
    shutil.copy(w.built(w.EXE), exe)
    shutil.copy(w.built(w.STANDIN), os.path.join(folder, "rclone.exe"))
    remote = "biuro:backup/biuro 1"
    for verdict, status in (("", 0), ("differs", 2)):
        data = w.data_dir()
        with open(os.path.join(data, "ZIPKOPIA.INI"), "w", encoding="utf-8",
                  newline="\r\n") as f:
            f.write("[delivery]\ntries = 2\nretry_minutes = 0\n[rclone]\nremote = %s\n"
                    "config = C:\\ZIP\\rclone.conf\n" % remote)
        saved = os.environ.get("STANDIN_RCLONE")
        os.environ["STANDIN_RCLONE"] = verdict
        try:
            got, out = w.run_exe(data, exe=exe)
        finally:
            if saved is None:
                os.environ.pop("STANDIN_RCLONE", None)
            else:
                os.environ["STANDIN_RCLONE"] = saved
        log = log_lines(data)
        print("\n".join(log))
        check(got == status, "STANDIN_RCLONE=%r: exit status %d" % (verdict, got))
        main = [n for n in os.listdir(data) if n.startswith("VV2411_")][0]
        with open(os.path.join(data, "rclone.log"), "rb") as f:
            calls = f.read().decode("utf-8").split("=== call\n")[1:]
        tries = 1 if status == 0 else 2
        check(len(calls) == 2 * tries, "%d rclone calls" % len(calls))
        bounds = ["--config", "C:\\ZIP\\rclone.conf", "--retries", "1", "--low-level-retries",
                  "3", "--contimeout", "15s", "--timeout", "60s", "--ask-password=false"]
        want_store = ["copyto", main, remote + "/" + main, "--ignore-times"] + bounds
        want_check = ["check", main, remote, "--combined", "-", "-v"] + bounds
        for call, want in ((calls[0], want_store), (calls[1], want_check)):
            args = [line[len("arg: "):] for line in call.split("\n") if line.startswith("arg: ")]
            check(args == want, "rclone arguments %r, expected %r" % (args, want))
            cmdline = call.split("\n", 1)[0][len("cmdline: "):]
            check(os.path.join(folder, "rclone.exe").replace("/", "\\").lower()
                  in cmdline.lower().replace("/", "\\"),
                  "rclone.exe beside ZIPKOPIA.EXE was not the one run: " + cmdline)
        with open(os.path.join(data, "ZIPKOPIA.LAST"), encoding="utf-8") as f:
            record = json.load(f)["archives"][0]["rclone"]
        if status == 0:
            want = "rclone %s: try 1 of 2: stored at %s, confirmed by MD5" % (main, remote)
            check(want in log, "no %r in the log" % want)
            check(record == {"outcome": "confirmed",
                             "detail": "stored at %s, confirmed by MD5" % remote}, repr(record))
        else:
            want = ("rclone %s: try 2 of 2: stored at %s, NOT confirmed: the stored file "
                    "differs from the archive (MD5)" % (main, remote))
            check(want in log, "no %r in the log" % want)
            check(record["outcome"] == "not confirmed", repr(record))
        check("zkrclone.txt" not in os.listdir(data), "rclone's output file is left")
        shutil.rmtree(data)
    shutil.rmtree(folder)
    return 0


ROADS = {"confirm": road_confirm, "time_limit": road_time_limit, "notice": road_notice,
         "rclone": road_rclone}


def main():
    w.ROADS.update(ROADS)
    return w.main()


if __name__ == "__main__":
    sys.exit(main())
