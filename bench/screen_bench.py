#!/usr/bin/python3
"""What the live screen costs: the same unattended backup of a generated month run with a
terminal attached (a pseudo-terminal whose other end is read and thrown away, as a terminal
window would) and without one (standard input and output not a terminal), in alternating
rounds. Reports the medians of wall time and CPU time (user + system) of each, the ratio,
and the machine's load before and after.

    bench/screen_bench.py [--mb 100] [--rounds 5] [--program build/src/run/zipkopia]

With a terminal the month notice would wait its second for a key; a key typed ahead ends
that wait at once, so both runs do the same work."""

import argparse
import os
import pty
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def clean(data):
    for name in os.listdir(data):
        if name.upper().endswith(".ZIP") or name.upper() == "ZIPKOPIA.LOG":
            os.remove(os.path.join(data, name))


def timed(pid, start):
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"the run ended with status {os.waitstatus_to_exitcode(status)}")
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime


def run_with_terminal(program, data, env):
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(data)
        os.execve(program, [program, "11.24"], env)
    start = time.monotonic()
    os.write(master, b" ")  # typed ahead: the month notice does not wait its second
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if ready:
            try:
                if not os.read(master, 65536):
                    break
            except OSError:  # the program has ended and the terminal closed
                break
    result = timed(pid, start)
    os.close(master)
    return result


def run_without_terminal(program, data, env):
    start = time.monotonic()
    p = subprocess.Popen([program, "11.24"], cwd=data, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return timed(p.pid, start)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "src", "run", "zipkopia"))
    a = ap.parse_args()
    program = os.path.abspath(a.program)
    work = tempfile.mkdtemp(prefix="zipkopia-screen-bench-")
    try:
        data = os.path.join(work, "data")
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests", "tools", "gen_data.py"),
                        data, "--months", "24/11", "--big-mb", str(a.mb),
                        "--markers", "TORVANK.TXT"], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, ZIPKOPIA_DRIVES=os.path.join(work, "drives"), TERM="xterm")
        env.pop("COMSPEC", None)
        load_before = os.getloadavg()
        runs = {"terminal": [], "none": []}
        for r in range(a.rounds):
            order = [("terminal", run_with_terminal), ("none", run_without_terminal)]
            if r % 2:
                order.reverse()
            for name, run in order:
                clean(data)
                runs[name].append(run(program, data, env))
                print(f"round {r + 1} {name:8} wall {runs[name][-1][0]:7.2f} s  "
                      f"cpu {runs[name][-1][1]:7.2f} s", flush=True)
        load_after = os.getloadavg()
        med = {n: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v))
               for n, v in runs.items()}
        print(f"input: {a.mb} MB table and the month's small ones, {a.rounds} rounds each")
        for n in ("none", "terminal"):
            print(f"median {n:8} wall {med[n][0]:7.2f} s  cpu {med[n][1]:7.2f} s")
        print(f"terminal / none: wall {med['terminal'][0] / med['none'][0]:.3f}, "
              f"cpu {med['terminal'][1] / med['none'][1]:.3f}")
        print("load average before: %.2f %.2f %.2f, after: %.2f %.2f %.2f, cores: %d"
              % (*load_before, *load_after, os.cpu_count()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
