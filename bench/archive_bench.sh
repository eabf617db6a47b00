#!/usr/bin/env bash
# Archiving benchmark: generated month folders of dBASE tables (bench/gen_month.py) in two
# shapes, "large" (about 300 MB in 36 tables, most of them large) and "many" (about 138 MB
# in 377 tables, median 187 KB, 73 of 512 KiB or more), each archived in alternating
# rounds by zipkopia's archive builder on all cores and with ZIPKOPIA_THREADS=1, by the
# bare floor loop (archive_bench floor: one deflate stream per table on one core, zlib
# level 8), by `zip -8 -r` and by `pigz -8 -p CORES` (the yardstick for a deflate split
# over all cores). Reports per shape the medians of input MB/s (by wall time and by CPU
# time), compressed sizes, ratios and peak memory, and the machine's load around the
# rounds; then the peak memory of the builder with a 1 GB table and with 10,000 small
# tables. The builder reads every finished archive back and checks it; that check is also
# timed alone (archive_bench verify), with and without a password, and reported as a share
# of the time the builder takes to write the archive (the builder's time less the check's).
# The check reads from the device, past the system's cache, as does the nightly re-check
# of old copies (one night's bytes of them: about one more such check a night); it is
# timed once more through the cache (verify-cached) to show what the device costs.
# Each round also times the steps of a night one by one (archive_bench night: the archive
# built and checked, the check alone, the copy, the copy read back as the re-check reads
# it). Then months of many small tables (1,000, 10,000 and 20,000 tables of 4 KiB) are
# archived in alternating rounds by the builder and by `zip -8`: the time, the cost per
# table and its growth from 1,000 to 20,000 tables, and the peak memory with 2 threads.
# The night's look at each table as it is archived (still a dBASE table? its records, its
# compressed share) is timed as the builder with it (zipkopia_look) against the builder
# alone, with the archives compared byte for byte, and the tables' compressed shares are
# shown for each shape and for tables of random bytes; --look-only measures nothing else.
# Last, the whole night: the program itself (build/src/run/zipkopia) started as a
# scheduler starts it (no arguments, no terminal) on a data directory of each shape and of
# months of --counts small tables of 4 KiB, in alternating rounds with `pigz -8 -p CORES`
# and the floor loop (and `zip -8 -r` for the small months). Its steps are timed from the
# run's own flushes and renames (bench/step_clock.c, preloaded; bench/night_steps.py): the
# archives, their read-back check, the copies, their comparison, the re-check of an old
# copy (each night finds one copy of an earlier night in the backup folder, as most
# nights do) and the rest of the night, in wall and processor seconds, with the peak
# memory. --before PROGRAM times another build of the program in the same rounds;
# --night-only measures nothing else.
#   bench/archive_bench.sh [--shapes "large many"] [--rounds 3] [--no-1g] [--no-tiny]
#                          [--no-small] [--look-only] [--night-only] [--no-night]
#                          [--counts "1000 10000 20000"] [--before PROGRAM] [--build DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
shapes="large many" rounds=3 big=1 tiny=1 small=1 look_only=0 build="$root/build"
night=1 night_only=0 counts="1000 10000 20000" before=""
while (($#)); do
  case "$1" in
    --shapes) shapes="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --no-1g) big=0 ;;
    --no-tiny) tiny=0 ;;
    --no-small) small=0 ;;
    --look-only) look_only=1 big=0 tiny=0 small=0 night=0 ;;
    --night-only) night_only=1 big=0 tiny=0 small=0 ;;
    --no-night) night=0 ;;
    --counts) counts="$2"; shift ;;
    --before) before="$(realpath "$2")"; shift ;;
    --build) build="$(cd "$2" && pwd)"; shift ;;  # the rounds run in a folder of their own
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
bench="$build/bench/archive_bench"
program="$build/src/run/zipkopia"
command -v pigz >/dev/null || { echo "pigz is missing: scripts/install-deps" >&2; exit 1; }
cores=$(nproc)
unset ZIPKOPIA_THREADS  # all cores unless a run says otherwise
[ -x "$bench" ] || { echo "build first: cmake --build $build --target archive_bench" >&2; exit 1; }
work="$(mktemp -d /tmp/zipkopia-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
if ((night)); then
  [ -x "$program" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
  cc -O2 -shared -fPIC -o "$work/step_clock.so" "$root/bench/step_clock.c" -ldl
fi

# measure NAME OUT COMMAND...: one timed run; appends "name cpu_s wall_s rss_kb out_bytes".
measure() {
  local name="$1" out="$2"; shift 2
  [[ $name == verify* ]] || rm -f "$out"  # a check reads the archive made before it
  /usr/bin/time -v -o time.txt "$@" >/dev/null
  local user sys wall rss
  user=$(awk -F': ' '/User time/ {print $2}' time.txt)
  sys=$(awk -F': ' '/System time/ {print $2}' time.txt)
  wall=$(awk -F': ' '/Elapsed/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' time.txt)
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' time.txt)
  echo "$name $(echo "$user + $sys" | bc) $wall $rss $(stat -c %s "$out")" >> results.txt
}

# The whole night, round after round; see the top of this file.
old_copy=VV2411_20241001_0100.ZIP  # the copy of an earlier night each night re-checks
night_rounds() {  # LABEL TABLES: in a data directory with the month 24/11 in it
  local label="$1" tables="$2" data drives
  data="$(pwd)" drives="$(pwd)/../drives-$label"
  mkdir -p "$drives/c"
  # The month's folder holds the table that makes it a month: one table takes its name.
  [ -e 24/11/slow.dbf ] || mv "$(ls 24/11/*.dbf | head -1)" 24/11/slow.dbf
  # A first night (not timed) leaves the ledger, the records and a copy; that copy
  # becomes the earlier night's.
  ZIPKOPIA_DRIVES="$drives" "$program" </dev/null >/dev/null || true
  local made
  made=$(cd "$drives/c/ZIP" && ls VV*.ZIP | head -1)
  mv "$drives/c/ZIP/$made" "$drives/c/ZIP/$old_copy"
  sed -i "s/$made/$old_copy/" ZIPKOPIA.RET ZIPKOPIA.TAB
  : > night.txt
  local input
  input=$(cat 24/11/*.dbf | wc -c)
  echo
  echo "== whole night, \"$label\": $tables tables, $input bytes; cores: $cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((r = 1; r <= rounds; r++)); do
    local name prog
    for name in after before; do
      prog=$program
      if [ $name = before ]; then [ -n "$before" ] || continue; prog=$before; fi
      rm -f ./*.ZIP ./*.ZKTMP "$drives/c/ZIP/ZIPKOPIA.CHK" events.txt
      find "$drives/c/ZIP" -maxdepth 1 -name '*.ZIP' ! -name "$old_copy" -delete
      /usr/bin/time -v -o time.txt env LD_PRELOAD="$work/step_clock.so" \
        ZIPKOPIA_STEP_EVENTS="$data/events.txt" ZIPKOPIA_DRIVES="$drives" "$prog" \
        </dev/null >/dev/null || echo "($name: the night ended with status $?)"
      echo "$name $(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2}
        /Elapsed/ {n=split($2,p,":"); w=0; for(i=1;i<=n;i++) w=w*60+p[i]}
        END {print u + s, w, m}' time.txt) $(/usr/bin/python3 "$root/bench/night_steps.py" \
        events.txt "$data" "$drives/c/ZIP")" >> night.txt
    done
    measure pigz8 pigz.gz sh -c "pigz -8 -p $cores -c 24/11/*.dbf > pigz.gz"
    echo "pigz8 $(tail -1 results.txt | cut -d' ' -f2-)" >> night.txt
    measure floor floor.out "$bench" floor floor.out '24\11'
    echo "floor $(tail -1 results.txt | cut -d' ' -f2-)" >> night.txt
    if ((tables > 377)); then
      measure zip8 zip8.zip zip -8 -r -q zip8.zip 24/11
      echo "zip8 $(tail -1 results.txt | cut -d' ' -f2-)" >> night.txt
    fi
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/python3 - "$tables" <<'PY'
import statistics, sys
tables = int(sys.argv[1])
rows = {}
for line in open("night.txt"):
    w = line.split()
    rows.setdefault(w[0], []).append(w[1:])
med = lambda v: statistics.median(v)
steps = ("archive", "check", "copy", "compare", "recheck")
nights = [n for n in ("before", "after") if n in rows]
print(f"{'(medians, s)':14}" + "".join(f"{n + ' wall':>13}{n + ' cpu':>12}" for n in nights))
table = {}
for n in nights:
    runs = rows[n]
    cpu = [float(r[0]) for r in runs]
    wall = [float(r[1]) for r in runs]
    per = {s: ([float(r[4 + 3 * i]) for r in runs], [float(r[5 + 3 * i]) for r in runs])
           for i, s in enumerate(steps)}
    rest = ([wall[j] - sum(per[s][0][j] for s in steps) for j in range(len(runs))],
            [cpu[j] - sum(per[s][1][j] for s in steps) for j in range(len(runs))])
    table[n] = {**{s: (med(w), med(c)) for s, (w, c) in per.items()}, "rest": (med(rest[0]), med(rest[1])),
                "whole night": (med(wall), med(cpu)), "rss": max(int(r[2]) for r in runs)}
for s in (*steps, "rest", "whole night"):
    print(f"{s:14}" + "".join(f"{table[n][s][0]:13.3f}{table[n][s][1]:12.3f}" for n in nights))
for tool in ("pigz8", "floor", "zip8"):
    if tool in rows:
        print(f"{tool:14}{med(float(r[1]) for r in rows[tool]):13.3f}"
              f"{med(float(r[0]) for r in rows[tool]):12.3f}")
pigz = med(float(r[1]) for r in rows["pigz8"])
for n in nights:
    whole = table[n]["whole night"][0]
    line = (f"{n}: whole night at {pigz / whole:.2f} x the speed of pigz (goal >= 1.0), "
            f"peak RSS {table[n]['rss']} KB (goal under 16384 with 2 threads)")
    if "zip8" in rows:
        z = med(float(r[1]) for r in rows["zip8"])
        line += f", {whole / z:.2f} x the time of zip -8, {1000 * whole / tables:.4f} ms a table"
        with open("../small_nights.txt", "a") as f:
            print(n, tables, whole / tables, file=f)
    print(line)
PY
}

for shape in $shapes; do
  mkdir -p "$work/$shape" && cd "$work/$shape"
  if ((night_only)); then
    /usr/bin/python3 "$root/bench/gen_month.py" . "$shape"
    : > results.txt
    night_rounds "$shape" "$(ls 24/11 | wc -l)"
    cd "$work" && rm -rf "$work/$shape" "$work/drives-$shape"
    continue
  fi
  /usr/bin/python3 "$root/bench/gen_month.py" . "$shape"
  input=$(cat 24/11/*.dbf | wc -c)
  echo
  echo "== month \"$shape\": $(ls 24/11 | wc -l) tables, $input bytes; cores: $cores"
  : > results.txt
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((r = 1; r <= rounds; r++)); do
    measure zipkopia BENCH.ZIP "$bench" zipkopia BENCH.ZIP '24\11'
    measure zipkopia_look BENCH_LOOK.ZIP "$bench" zipkopia-look BENCH_LOOK.ZIP '24\11'
    ((look_only)) && continue
    measure floor floor.out "$bench" floor floor.out '24\11'
    measure pigz8 pigz.gz sh -c "pigz -8 -p $cores -c 24/11/*.dbf > pigz.gz"
    measure zip8 zip8.zip zip -8 -r -q zip8.zip 24/11
    measure verify BENCH.ZIP "$bench" verify BENCH.ZIP
    measure verify_cached BENCH.ZIP "$bench" verify-cached BENCH.ZIP
    measure zipkopia_pw BENCH_PW.ZIP "$bench" zipkopia BENCH_PW.ZIP '24\11' Tremol
    measure verify_pw BENCH_PW.ZIP "$bench" verify BENCH_PW.ZIP Tremol
    measure zipkopia-1 BENCH1.ZIP env ZIPKOPIA_THREADS=1 "$bench" zipkopia BENCH1.ZIP '24\11'
    rm -rf bench-copy NIGHT.ZIP && "$bench" night NIGHT.ZIP '24\11' >> night.txt
  done
  echo "night's steps (medians, s wall): $(/usr/bin/python3 -c '
import statistics, sys
rows = [l.split() for l in open("night.txt")]
print("  ".join(f"{rows[0][i]} {statistics.median(float(r[i + 1]) for r in rows):.3f}"
                for i in range(0, len(rows[0]), 2)))')"
  rm -f night.txt
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  cmp -s BENCH.ZIP BENCH_LOOK.ZIP && echo "zipkopia archive: the same bytes with the look at the tables"
  echo "tables of the month: $("$bench" zipkopia-look LOOK.ZIP '24\11')"
  echo "the look alone, from memory: $("$bench" look '24\11')"
  if ((look_only)); then
    /usr/bin/python3 - "$input" <<'PY'
import statistics, sys
rows = {}
for line in open("results.txt"):
    n, cpu, wall, rss, out = line.split()
    rows.setdefault(n, []).append((float(cpu), float(wall)))
z = [statistics.median(r[i] for r in rows["zipkopia"]) for i in (0, 1)]
k = [statistics.median(r[i] for r in rows["zipkopia_look"]) for i in (0, 1)]
print(f"look at the tables: {100 * (k[0] / z[0] - 1):+.2f} % (cpu), "
      f"{100 * (k[1] / z[1] - 1):+.2f} % (wall) of the builder alone   goal within 2 %")
PY
    continue
  fi
  unzip -tq BENCH.ZIP >/dev/null && echo "zipkopia archive: unzip -t OK"
  cmp -s BENCH.ZIP BENCH1.ZIP && echo "zipkopia archive: the same bytes with 1 thread and with $cores"

  /usr/bin/python3 - "$input" <<'PY'
import statistics, sys
inp = int(sys.argv[1]); rows = {}
for line in open("results.txt"):
    n, cpu, wall, rss, out = line.split()
    rows.setdefault(n, []).append((float(cpu), float(wall), int(rss), int(out)))
med = {n: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v),
           max(r[2] for r in v), v[0][3]) for n, v in rows.items()}
mb = inp / 1e6
f = med["floor"]
print(f"{'':12}{'MB/s wall':>10}{'MB/s cpu':>10}{'x floor':>9}{'out bytes':>13}{'ratio':>8}"
      f"{'peak RSS':>12}")
for n, (cpu, wall, rss, out) in med.items():
    print(f"{n:12}{mb / wall:10.1f}{mb / cpu:10.1f}{f[1] / wall:9.2f}{out:13d}{out / inp:8.4f}"
          f"{rss:9d} KB")
z = med["zipkopia"]
print(f"zipkopia / floor    : {f[1] / z[1]:.3f} (wall)   goal >= 1.7")
print(f"size vs floor       : {100 * (z[3] / f[3] - 1):+.3f} %   goal within 0.5 %")
for build, check, what in (("zipkopia", "verify", "no password"),
                           ("zipkopia_pw", "verify_pw", "password")):
    b, c = med[build], med[check]
    print(f"verification, {what:11}: {100 * c[0] / (b[0] - c[0]):5.1f} % (cpu) "
          f"{100 * c[1] / (b[1] - c[1]):5.1f} % (wall) of writing the archive   goal <= 15 %")
d, k, b = med["verify"], med["verify_cached"], med["zipkopia"]
print(f"check from the device: {d[1]:.3f} s wall, through the cache {k[1]:.3f} s: "
      f"{100 * (d[1] / k[1] - 1):+.1f} %")
print(f"night's re-check (one night's bytes of old copies, as the check): "
      f"{100 * d[1] / (b[1] - d[1]):5.1f} % (wall) of writing the archive")
k = med["zipkopia_look"]
print(f"look at the tables: {100 * (k[0] / z[0] - 1):+.2f} % (cpu), "
      f"{100 * (k[1] / z[1] - 1):+.2f} % (wall) of the builder alone   goal within 2 %")
PY
  if ((night)); then
    rm -f BENCH*.ZIP floor.out pigz.gz zip8.zip LOOK.ZIP
    night_rounds "$shape" "$(ls 24/11 | wc -l)"
  fi
  cd "$work" && rm -rf "$work/$shape" "$work/drives-$shape"
done

if ((night)); then
  for n in $counts; do
    mkdir -p "$work/night$n" && cd "$work/night$n"
    /usr/bin/python3 "$root/bench/gen_month.py" . small --count "$n"
    : > results.txt
    night_rounds "small$n" "$n"
    cd "$work" && rm -rf "$work/night$n" "$work/drives-small$n"
  done
  [ -f "$work/small_nights.txt" ] && /usr/bin/python3 - "$work/small_nights.txt" <<'PY'
import sys
per = {}
for line in open(sys.argv[1]):
    n, tables, cost = line.split()
    per.setdefault(n, {})[int(tables)] = float(cost)
for n, costs in per.items():
    if len(costs) > 1:
        lo, hi = min(costs), max(costs)
        print(f"{n}: whole night's cost per table at {hi} tables / at {lo}: "
              f"{costs[hi] / costs[lo]:.2f}   goal <= 1.3")
PY
fi
((night_only)) && exit 0

# Tables of random bytes (what encryption leaves), of 4 KiB to 2 MiB: their shares.
mkdir -p "$work/random/24/11" && cd "$work/random"
/usr/bin/python3 - <<'PY'
import os
for i in range(24):
    with open(f"24/11/r{i:02d}.dbf", "wb") as f:
        f.write(os.urandom(int(4096 * 1.31 ** i)))
PY
echo
echo "tables of random bytes: $("$bench" zipkopia-look LOOK.ZIP '24\11')"

if ((big)); then
  # Memory with a 1 GB table: a generated table repeated to 1 GB beside two small ones.
  mkdir -p "$work/1g/24/11" && cd "$work/1g"
  /usr/bin/python3 "$root/tests/tools/gen_data.py" . --months 24/11 --records 2000 \
    --big-mb 50 --no-shared --no-side
  big_table=24/11/ksiega.dbf
  while (($(stat -c %s $big_table) < 1000000000)); do
    cat $big_table $big_table > k2 && mv k2 $big_table
  done
  truncate -s 1000000000 $big_table
  : > results.txt
  measure zipkopia BENCH.ZIP "$bench" zipkopia BENCH.ZIP '24\11'
  read -r _ cpu wall rss out < results.txt
  total=$(cat 24/11/*.dbf | wc -c)
  echo
  echo "1 GB table, $cores threads: peak RSS $rss KB (goal under 32768), $(echo "scale=1; $total / 1000000 / $wall" | bc) MB/s wall, archive $out bytes"
  unzip -tq BENCH.ZIP >/dev/null && echo "1 GB archive: unzip -t OK"
  rm -rf "$work/1g"
fi

if ((small)); then
  echo
  echo "== many small tables of 4 KiB: builder (ZIP_PM, with its check) against zip -8"
  printf "%8s %12s %12s %10s %14s %12s\n" tables "zipkopia s" "zip -8 s" "x zip" "ms per table" "peak RSS KB"
  per1000=""
  for n in 1000 10000 20000; do
    mkdir -p "$work/small$n" && cd "$work/small$n"
    /usr/bin/python3 "$root/bench/gen_month.py" . small --count "$n"
    : > results.txt
    for ((r = 1; r <= rounds; r++)); do
      measure zipkopia BENCH.ZIP env ZIPKOPIA_THREADS=2 "$bench" zipkopia BENCH.ZIP '24\11'
      measure zip8 zip8.zip zip -8 -r -q zip8.zip 24/11
    done
    read -r z zc rss <<<"$(/usr/bin/python3 - <<'PY'
import statistics
rows = {}
for line in open("results.txt"):
    n, cpu, wall, rss, out = line.split()
    rows.setdefault(n, []).append((float(wall), int(rss)))
print(statistics.median(w for w, _ in rows["zipkopia"]), statistics.median(w for w, _ in rows["zip8"]),
      max(r for _, r in rows["zipkopia"]))
PY
)"
    ms=$(echo "scale=4; 1000 * $z / $n" | bc)
    [ -n "$per1000" ] || per1000=$ms
    printf "%8d %12.3f %12.3f %10.2f %14.4f %12d\n" "$n" "$z" "$zc" "$(echo "scale=3; $zc / $z" | bc)" "$ms" "$rss"
    cd "$work" && rm -rf "$work/small$n"
  done
  echo "cost per table at 20,000 / at 1,000: $(echo "scale=2; $ms / $per1000" | bc)   goal <= 1.3"
fi

if ((tiny)); then
  mkdir -p "$work/tiny" && cd "$work/tiny"
  /usr/bin/python3 "$root/bench/gen_month.py" . tiny
  : > results.txt
  measure zipkopia BENCH.ZIP "$bench" zipkopia BENCH.ZIP '24\11'
  read -r _ cpu wall rss out < results.txt
  echo
  echo "10,000 small tables ($(cat 24/11/*.dbf | wc -c) bytes), $cores threads: peak RSS $rss KB (goal under 32768), $wall s wall, archive $out bytes"
  unzip -tq BENCH.ZIP >/dev/null && echo "10,000-table archive: unzip -t OK"
fi
