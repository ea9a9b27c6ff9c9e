#!/usr/bin/env bash
# Peak memory of "bxp pack" and "bxp verify" on a large folder (default 1 GiB).
# The package tool streams, so its peak resident memory must stay under 64 MB
# whatever the folder size. Prints the figures; not part of the test suite.
#
#   bench/bxp-pack-memory.sh            1 GiB folder
#   SIZE_MB=4096 bench/bxp-pack-memory.sh
#
# Needs about three times SIZE_MB of free space in TMPDIR (folder, spool file,
# package) and GNU time (/usr/bin/time, Debian package "time").
set -euo pipefail
cd "$(dirname "$0")/.."
BXP=${BXP:-build/bxp}
SIZE_MB=${SIZE_MB:-1024}
LIMIT_MB=64

[ -x "$BXP" ] || { echo "no $BXP; build first (./run.sh build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bxp-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Half the size in one file (a single huge entry), the rest in 64 files in
# nested folders: random bytes (incompressible) and base64 text (compressible).
echo "Creating a ${SIZE_MB} MB folder in $WORK ..."
mkdir -p "$WORK/in/data/sounds/Big"
head -c "$((SIZE_MB / 2))M" /dev/urandom >"$WORK/in/data/sounds/Big/Long Take CS 01 _s.raw"
per_file_kb=$((SIZE_MB * 1024 / 2 / 64))
for i in $(seq -w 1 64); do
    dir="$WORK/in/presets/group$((10#$i % 8))"
    mkdir -p "$dir"
    head -c "$((per_file_kb * 3 / 4))K" /dev/urandom | base64 >"$dir/file$i.txt"
done

measure() { # label, command...
    local label=$1
    shift
    /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null
    local kb seconds
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
    seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt")
    local verdict="under ${LIMIT_MB} MB"
    [ "$kb" -lt $((LIMIT_MB * 1024)) ] || verdict="OVER ${LIMIT_MB} MB"
    printf '%-7s peak RSS %6.1f MB (%s), wall clock %s\n' "$label" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$verdict" "$seconds"
}

measure pack "$BXP" pack "$WORK/in" "$WORK/out.bxp4"
measure verify "$BXP" verify "$WORK/out.bxp4"
printf 'input %d MB, package %d MB\n' "$(du -sm "$WORK/in" | cut -f1)" "$(($(stat -c %s "$WORK/out.bxp4") / 1048576))"
