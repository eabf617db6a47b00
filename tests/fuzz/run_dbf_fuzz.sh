#!/bin/sh
# Builds the dBASE reader fuzz target (build.sh) and runs it. Not part of the ctest run.
#
#   tests/fuzz/run_dbf_fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# Build output goes to build-fuzz/ at the top of the tree, the corpus to build-fuzz/dbf-corpus;
# an input that crashes, runs slowly, times out, leaks or runs out of memory is written to
# build-fuzz/ (crash-*, slow-unit-*, timeout-*, leak-*, oom-*), never where it was started.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build-fuzz"
seconds=${1:-600}
[ $# -gt 0 ] && shift
mkdir -p "$out/dbf-corpus"

"$top/tests/fuzz/build.sh" dbf_fuzz
# Seeds: the sample data's tables and an old-layout settings table of an outside writer.
if [ -z "$(ls -A "$out/dbf-corpus")" ]; then
  /usr/bin/python3 "$top/tests/tools/gen_data.py" "$out/seed-data" --records 3 >/dev/null 2>&1 || true
  find "$out/seed-data" -iname '*.dbf' -size -64k -exec cp {} "$out/dbf-corpus/" \; 2>/dev/null || true
  rm -rf "$out/seed-data"
  cat > "$out/blat-seed.json" <<'JSON'
{"fields": [["KOPIE_DO","C",30,0],["E_MAIL_DO","C",30,0],["E_MAIL_Z","C",30,0],
            ["HASLO","C",30,0],["SMTP","C",30,0],["PORT","C",5,0],["ADRES_FTP","C",30,0],
            ["USER_FTP","C",30,0],["HASLO_FTP","C",10,0],["X","C",1,0]],
 "records": [{"values": {"KOPIE_DO": "C:\\ZIP", "HASLO_FTP": "\u00c1\u00c2"}},
             {"deleted": true, "values": {"PORT": "25"}}]}
JSON
  /usr/bin/python3 "$top/tests/settings/make_table.py" "$out/dbf-corpus/blat-old.dbf" \
    "$out/blat-seed.json" || true
  rm -f "$out/blat-seed.json"
fi

cd "$out"
exec "$out/tests/fuzz/dbf_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix="$out/" -print_final_stats=1 "$@" "$out/dbf-corpus"
