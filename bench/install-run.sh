#!/usr/bin/env bash
# The installation run of one large package (default about 1 GiB) through the
# manager's worker, against the local vendor server: peak memory of the whole
# run, the install phase against "unzip -o" of the same files, and the
# download phase against "curl -o" of the same address. Prints the figures and
# the goals; judges nothing. The run checks the package's SHA-256 as a manifest
# with SHA256 makes it do (CHECK_SHA256=0: without). Not part of the test suite.
#
#   bench/install-run.sh                         about 1 GiB, one run
#   BIG_MB=64 MID_COUNT=4 MID_MB=8 TEXT_MB=8 RUNS=3 bench/install-run.sh
#   NOSYNC=1 bench/install-run.sh                also one run with fsync a no-op
#   BIG_MB=1 MID_COUNT=0 TEXT_MB=1 SMALL_COUNT=5000 RUNS=3 bench/install-run.sh
#                                                many small entries: costs per entry
#
# The package holds one entry of BIG_MB MiB, MID_COUNT entries of MID_MB MiB
# and SMALL_COUNT entries of SMALL_KB KiB (random bytes, which do not
# compress), and one base64 text of TEXT_MB MiB (compresses to about 3/4).
# Each run: curl, then the worker's run, then unzip, each after "sync" so
# that no one pays for the disk writes of the one before; medians over RUNS.
# NOSYNC=1 adds a run of the worker with fsync, fdatasync and syncfs made
# no-ops (an LD_PRELOAD shim built with cc), to show what the flushes to disk
# cost: the package's download into the cache is flushed by fsync, its
# installed entries together by one syncfs per package.
#
# Needs a build (pelorin-devserver, bxp and install-run in the build folder;
# PELORIN_BUILD_DIR, default build), curl, zip, unzip and openssl; about six
# times the package size of free space in TMPDIR.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=bench/timed.sh
. bench/timed.sh
BUILD=${PELORIN_BUILD_DIR:-build}
BIG_MB=${BIG_MB:-512}
MID_COUNT=${MID_COUNT:-15}
MID_MB=${MID_MB:-32}
TEXT_MB=${TEXT_MB:-32}
SMALL_COUNT=${SMALL_COUNT:-300}
SMALL_KB=${SMALL_KB:-4}
RUNS=${RUNS:-1}
NOSYNC=${NOSYNC:-0}
RSS_GOAL_MIB=100

for program in pelorin-devserver bxp install-run; do
    [ -x "$BUILD/$program" ] || { echo "no $BUILD/$program; build first" >&2; exit 1; }
done
for tool in curl zip unzip openssl; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ "$NOSYNC" = 1 ]; then
    command -v cc >/dev/null || { echo "NOSYNC=1 needs cc" >&2; exit 1; }
fi

STATE=$(mktemp -d "${TMPDIR:-/tmp}/install-run-bench-XXXXXX")
cleanup() {
    stop_devserver
    rm -rf "$STATE"
}
trap cleanup EXIT

# The files of the package, in nested folders as a product has them.
SOURCE=$STATE/source
echo "Generating the package's files in $STATE ..."
mkdir -p "$SOURCE/Content/Big" "$SOURCE/Content/Mid" "$SOURCE/Documentation"
openssl rand -out "$SOURCE/Content/Big/Big Sample 01.bin" $((BIG_MB * 1048576))
for ((i = 1; i <= MID_COUNT; i++)); do
    openssl rand -out "$(printf '%s/Content/Mid/Mid Sample %02d.bin' "$SOURCE" "$i")" \
        $((MID_MB * 1048576))
done
# base64 of n bytes is 4n/3 characters plus line feeds.
openssl rand -base64 $((TEXT_MB * 1048576 * 3 / 4)) >"$SOURCE/Documentation/Reference.txt"
banks=10
for ((bank = 1; bank <= banks; bank++)); do
    count=$(((SMALL_COUNT * bank / banks) - (SMALL_COUNT * (bank - 1) / banks)))
    [ "$count" -gt 0 ] || continue
    folder=$(printf '%s/Presets/Bank %02d' "$SOURCE" "$bank")
    mkdir -p "$folder"
    openssl rand $((count * SMALL_KB * 1024)) |
        split -b "$((SMALL_KB * 1024))" -d -a 4 --additional-suffix=.pl4preset - "$folder/Preset "
done
FILES=$(find "$SOURCE" -type f | wc -l)
CONTENT_BYTES=$(find "$SOURCE" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s }')

# The content folder: the server needs nothing but the mirror folder that
# holds the package. The zip for unzip is made from the same folder meanwhile.
CONTENT=$STATE/content
mkdir -p "$CONTENT/mirror1/big"
PACKAGE=$CONTENT/mirror1/big/BIG.bxp4
ZIP=$STATE/same-files.zip
echo "Packing with bxp pack and zip -r ..."
(cd "$SOURCE" && zip -qr "$ZIP" .) &
ZIP_PID=$!
PACKAGE_SHA256=$("$BUILD/bxp" pack "$SOURCE" "$PACKAGE" | sed -n 's/^SHA256 \([0-9a-f]*\) .*/\1/p')
[ -n "$PACKAGE_SHA256" ] || { echo "bxp pack named no SHA-256 of the package" >&2; exit 1; }
[ "${CHECK_SHA256:-1}" = 1 ] || PACKAGE_SHA256=
wait "$ZIP_PID" || { echo "zip -r of the same files failed" >&2; exit 1; }
PACKAGE_BYTES=$(stat -c %s "$PACKAGE")

start_devserver "$CONTENT" "$STATE/state" "$STATE/devserver.log"
CA=$(conf_value CaFile)
MIRROR=$(conf_value MirrorStatusUrl1)
URL=${MIRROR%server_status.txt}big/BIG.bxp4
curl -sf --cacert "$CA" -r 0-0 -o /dev/null "$URL" || { echo "no answer from $URL" >&2; exit 1; }

value() { sed -n "s/^$1=//p" <<<"$2"; }

# Bytes of the regular files under a folder.
tree_bytes() {
    [ -d "$1" ] || { echo 0; return; }
    find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s }'
}

# One run of the worker on an empty scratch home; its figures, as install-run
# prints them, go to standard output.
worker_run() { # [preload]
    local home=$STATE/home
    rm -rf "$home"
    sync
    local out
    if ! out=$(LD_PRELOAD=${1:-} "$BUILD/install-run" --ca "$CA" --home "$home" \
        --size $(((PACKAGE_BYTES + 999) / 1000)) ${PACKAGE_SHA256:+--sha256 "$PACKAGE_SHA256"} "$URL"); then
        echo "$out" >&2
        echo "the worker's run failed (log: $home/Music/Pelorin4/Installer/log.txt)" >&2
        exit 1
    fi
    # The run must have put every file in place, whole.
    local installed
    installed=$(find "$home/Music/Pelorin4" -type f ! -path '*/Installer/*' -printf '%s\n' |
        awk '{ s += $1 } END { printf "%d", s }')
    [ "$installed" = "$CONTENT_BYTES" ] ||
        { echo "the run installed $installed bytes, not $CONTENT_BYTES" >&2; exit 1; }
    rm -rf "$home"
    echo "$out"
}

curl_us=()
unzip_us=()
download_ms=()
save_ms=()
install_ms=()
rss_kib=()
echo "Runs: $RUNS (curl, the worker's run, unzip; each after sync)"
for ((run = 1; run <= RUNS; run++)); do
    rm -f "$STATE/curl.bxp4"
    sync
    timed_us t curl -sS --fail --cacert "$CA" -o "$STATE/curl.bxp4" "$URL"
    curl_us+=("$t")
    [ "$(stat -c %s "$STATE/curl.bxp4")" = "$PACKAGE_BYTES" ] ||
        { echo "curl fetched a different size" >&2; exit 1; }
    rm -f "$STATE/curl.bxp4"

    out=$(worker_run)
    [ "$(value received "$out")" = "$PACKAGE_BYTES" ] ||
        { echo "the worker fetched a different size" >&2; exit 1; }
    download_ms+=("$(value download_ms "$out")")
    save_ms+=("$(value save_ms "$out")")
    install_ms+=("$(value install_ms "$out")")
    rss_kib+=("$(value peak_rss_kib "$out")")

    rm -rf "$STATE/unzip"
    sync
    timed_us t unzip -q -o "$ZIP" -d "$STATE/unzip"
    unzip_us+=("$t")
    # Like the worker's run, unzip must have put every file in place, whole.
    unzipped=$(tree_bytes "$STATE/unzip")
    [ "$unzipped" = "$CONTENT_BYTES" ] ||
        { echo "unzip wrote $unzipped bytes, not $CONTENT_BYTES" >&2; exit 1; }
    rm -rf "$STATE/unzip"
    printf '  run %d: download %s ms, to cache %s ms, install %s ms, peak RSS %s KiB; ' \
        "$run" "${download_ms[-1]}" "${save_ms[-1]}" "${install_ms[-1]}" "${rss_kib[-1]}"
    printf 'curl %s ms, unzip %s ms\n' "$((curl_us[-1] / 1000))" "$((unzip_us[-1] / 1000))"
done

median() { bench_median %.3f "$@"; } # numbers...
us_to_ms() { for v in "$@"; do awk -v u="$v" 'BEGIN { printf "%.1f\n", u / 1000 }'; done; }
mbps() { awk -v b="$1" -v ms="$2" 'BEGIN { printf "%.1f", b / 1e6 / (ms / 1000) }'; }
secs() { awk -v ms="$1" 'BEGIN { printf "%.2f s", ms / 1000 }'; }

mapfile -t curl_ms < <(us_to_ms "${curl_us[@]}")
mapfile -t unzip_ms < <(us_to_ms "${unzip_us[@]}")
m_download=$(median "${download_ms[@]}")
m_save=$(median "${save_ms[@]}")
m_install=$(median "${install_ms[@]}")
m_curl=$(median "${curl_ms[@]}")
m_unzip=$(median "${unzip_ms[@]}")
peak_kib=$(printf '%s\n' "${rss_kib[@]}" | sort -n | tail -1)

echo
printf 'Package BIG.bxp4: %s bytes (%.1f MiB); content %s bytes in %s files\n' \
    "$PACKAGE_BYTES" "$(awk -v b="$PACKAGE_BYTES" 'BEGIN { print b / 1048576 }')" \
    "$CONTENT_BYTES" "$FILES"
printf '  (one of %d MiB, %d of %d MiB, a %d MiB text, %d of %d KiB)\n' \
    "$BIG_MB" "$MID_COUNT" "$MID_MB" "$TEXT_MB" "$SMALL_COUNT" "$SMALL_KB"
echo "Figures are medians over $RUNS run(s); MB/s are 10^6 bytes per second."
echo
printf 'a. Peak RSS of the run (download + install): %.1f MiB   (goal: under %d MiB)\n' \
    "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" "$RSS_GOAL_MIB"
echo
echo "b. Unpack, MB/s of content written:"
printf '   %-32s %9s %8s MB/s\n' 'worker, install phase:' "$(secs "$m_install")" \
    "$(mbps "$CONTENT_BYTES" "$m_install")"
printf '   %-32s %9s %8s MB/s\n' 'unzip -o, same files (zip -r):' "$(secs "$m_unzip")" \
    "$(mbps "$CONTENT_BYTES" "$m_unzip")"
printf '   %-32s %9s   (goal: not above 1.00)\n' 'ratio install/unzip (time):' \
    "$(bench_pair_ratio %.3f "${install_ms[*]}" "${unzip_ms[*]}")"
printf '   before it, the package'\''s flush into the cache: %s\n' "$(secs "$m_save")"
echo
echo "c. Download, MB/s of package:"
printf '   %-32s %9s %8s MB/s\n' 'worker, download phase:' "$(secs "$m_download")" \
    "$(mbps "$PACKAGE_BYTES" "$m_download")"
printf '   %-32s %9s %8s MB/s\n' 'curl -o, same URL:' "$(secs "$m_curl")" \
    "$(mbps "$PACKAGE_BYTES" "$m_curl")"
printf '   %-32s %9s   (goal: not above 1.05)\n' 'ratio worker/curl (time):' \
    "$(bench_pair_ratio %.3f "${download_ms[*]}" "${curl_ms[*]}")"

if [ "$NOSYNC" = 1 ]; then
    # fsync, fdatasync and syncfs return at once: the writes stay in the page
    # cache, as unzip's and curl's do.
    printf '%s\n' 'int fsync(int fd) { (void)fd; return 0; }' \
        'int fdatasync(int fd) { (void)fd; return 0; }' \
        'int syncfs(int fd) { (void)fd; return 0; }' >"$STATE/nosync.c"
    cc -shared -fPIC -O2 -o "$STATE/nosync.so" "$STATE/nosync.c"
    out=$(worker_run "$STATE/nosync.so")
    echo
    echo "Without flushes to disk (fsync, fdatasync and syncfs no-ops, one run):"
    printf '   %-32s %9s %8s MB/s   (ratio to unzip %.3f)\n' 'worker, install phase:' \
        "$(secs "$(value install_ms "$out")")" \
        "$(mbps "$CONTENT_BYTES" "$(value install_ms "$out")")" \
        "$(awk -v a="$(value install_ms "$out")" -v b="$m_unzip" 'BEGIN { print a / b }')"
    printf '   the package'\''s flush into the cache: %s; download phase %s\n' \
        "$(secs "$(value save_ms "$out")")" "$(secs "$(value download_ms "$out")")"
fi
