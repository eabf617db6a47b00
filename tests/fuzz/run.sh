#!/usr/bin/env bash
# Builds the fuzz target for the reading and checking of existing archives (build.sh) and
# runs it. Not part of the test suite.
#   tests/fuzz/run.sh [SECONDS]   (default 600; the corpus stays in build-fuzz/corpus)
# An input that crashes, runs slowly, times out, leaks or runs out of memory is written to
# build-fuzz/ (crash-*, slow-unit-*, timeout-*, leak-*, oom-*), never where it was started.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build-fuzz"
seconds="${1:-600}"
mkdir -p "$out/corpus" "$out/seeds"
"$root/tests/fuzz/build.sh" zip_append_fuzz

# Seeds: archives of other writers, with and without comment, password and entries.
seeds="$out/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && printf 'abc' > a.dbf && head -c 3000 /dev/urandom > b.dbf && printf '' > e.dbf \
  && zip -q "$seeds/one.zip" a.dbf && zip -q "$seeds/three.zip" a.dbf b.dbf e.dbf \
  && zip -q -P Tremol "$seeds/enc.zip" a.dbf b.dbf \
  && echo note | zip -q -z "$seeds/comment.zip" a.dbf)
printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' > "$seeds/empty.zip"
cat > "$out/zip.dict" <<'DICT'
"PK\x03\x04"
"PK\x01\x02"
"PK\x05\x06"
"PK\x07\x08"
"\xff\xff\xff\xff"
"\xff\xff"
DICT
exec "$out/tests/fuzz/zip_append_fuzz" "$out/corpus" "$seeds" -dict="$out/zip.dict" \
  -artifact_prefix="$out/" -max_len=8192 -max_total_time="$seconds" -print_final_stats=1
