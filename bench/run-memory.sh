#!/usr/bin/env bash
# Peak memory of a whole "pelorin-cli install" (Connect, the download of the
# package from three mirrors at once in byte ranges, its SHA-256, the
# unpacking) of one package of random bytes, 1 GiB beside 64 MiB, so one sees
# that it does not grow with the package. The mirrors are nginx on loopback
# (TLS, unthrottled), the account server the dev server in mode 1 (staged by
# tools/mirrors.sh). Prints the peak resident memory of pelorin-cli as GNU time
# reports it; the goal is below 100 MiB for either size. Judges nothing; not
# part of the test suite.
#
#   bench/run-memory.sh                   64 MiB and 1024 MiB
#   SIZES_MB="64 256" bench/run-memory.sh
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), GNU time (/usr/bin/time, Debian package "time"), openssl,
# curl and python3, and about four times the largest size free in TMPDIR
# (package, spool, cached copy, installed copy): below 6 GiB it does not run.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=tools/mirrors.sh
. tools/mirrors.sh
BUILD=${PELORIN_BUILD_DIR:-build}
SIZES_MB=${SIZES_MB:-64 1024}
GOAL_MIB=100
NEED_GIB=6

[ -x /usr/bin/time ] || { echo "needs GNU time: apt-get install time" >&2; exit 1; }
TMP=${TMPDIR:-/tmp}
free_kib=$(df -Pk "$TMP" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((NEED_GIB * 1024 * 1024)) ]; then
    echo "skipped: $((free_kib / 1024)) MiB free in $TMP, the run needs $NEED_GIB GiB"
    exit 0
fi

STATE=$(mktemp -d "$TMP/run-memory-bench-XXXXXX")
cleanup() {
    mirrors_stop
    rm -rf "$STATE"
}
trap cleanup EXIT

mirrors_init "$STATE" 3
mirrors_nginx - - -
mirrors_locations 0 1

# One package at a time, each in the product's manifest alone: the server is
# started once the first package is there and reads the manifest per request.
first=1
for size in $SIZES_MB; do
    rm -f "$FILES"/*.bxp4
    MANIFEST="[General]
Version=1
"
    echo "Packing a package of $size MiB ..."
    mirrors_package "MEM$size" "$size"
    printf '%s' "$MANIFEST" >"$CONTENT/manifests/FAR.ini"
    if [ "$first" = 1 ]; then
        mirrors_start_server
        first=0
    fi
    bytes=$(stat -c %s "$FILES/MEM$size.bxp4")
    rm -rf "${STATE:?}/home"
    if ! mirrors_install "$STATE/home" "$STATE/cli.log" /usr/bin/time -v -o "$STATE/time.txt"; then
        cat "$STATE/cli.log" >&2
        echo "pelorin-cli install failed" >&2
        exit 1
    fi
    installed=$(stat -c %s "$STATE/home/Music/Pelorin4/MEM$size/data.bin")
    [ "$installed" = $((size * 1048576)) ] ||
        { echo "installed $installed bytes, not $((size * 1048576))" >&2; exit 1; }
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$STATE/time.txt")
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$STATE/time.txt")
    verdict="below $GOAL_MIB MiB"
    [ "$kib" -lt $((GOAL_MIB * 1024)) ] || verdict="NOT below $GOAL_MIB MiB"
    printf 'package %5d MiB (%d bytes): pelorin-cli peak RSS %6.1f MiB (%s), wall clock %s\n' \
        "$size" "$bytes" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$verdict" "$wall"
    rm -rf "${STATE:?}/home"
done
