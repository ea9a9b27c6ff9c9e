#!/usr/bin/env bash
# An update that fetches only what changed, on loopback mirrors capped as in
# bench/run-far.sh (nginx, each connection at most 4 MB/s, two connections
# per mirror). A package of about 1 GiB in ENTRIES entries (500) is installed
# as version 1 from open mirrors; version 2 changes CHANGED_PERCENT (2) % of
# its entries. Then, from the capped mirrors:
#   - "pelorin-cli install" updates the installation, whose cache holds
#     version 1: the manager fetches the entry sums, the header and index,
#     and the changed streams, and builds version 2 in the cache;
#   - the same command in a fresh home downloads version 2 whole.
# Prints the bytes the mirrors sent for the update beside 3 % of the package,
# the update's wall time beside the full download's (goal: at most 0.1), and
# whether the cached file is byte for byte the new package. Prints figures,
# asserts no time; not part of the test suite (it may install nginx).
#
#   bench/update-delta.sh
#   SIZE_MB=256 ENTRIES=200 bench/update-delta.sh
#   VERBOSE=1 bench/update-delta.sh    also lists the update's requests
#   UPDATE_WRAPPER="strace -f -tt -o /tmp/u.trace" bench/update-delta.sh
#                                       runs the update's pelorin-cli under a wrapper
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), openssl, curl, python3, and some 7 times SIZE_MB of free
# space in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/mirror-bench.sh
. bench/mirror-bench.sh
SIZE_MB=${SIZE_MB:-1024}
ENTRIES=${ENTRIES:-500}
CHANGED_PERCENT=${CHANGED_PERCENT:-2}

mirrors_state update-delta-bench
fail() {
    echo "update-delta bench: $*" >&2
    exit 1
}

# Three capped mirrors (ports 0-2), three open ones (3-5); every answer logged.
export MIRRORS_ACCESS_LOG=1
mirrors_init "$STATE" 6
mirrors_nginx 4m 4m 4m - - -
ACCESS=$STATE/nginx/access.log

SRC=$STATE/src/UPD
mkdir -p "$SRC"
entry_bytes=$((SIZE_MB * 1024 * 1024 / ENTRIES))
echo "Writing $ENTRIES entries of $entry_bytes bytes ..."
for i in $(seq -w 1 "$ENTRIES"); do
    mkdir -p "$SRC/Kits/group${i:0:2}"
    head -c "$entry_bytes" /dev/urandom >"$SRC/Kits/group${i:0:2}/sample$i.wav"
done

# pack VERSION: the package on the mirrors and the manifest that offers it.
pack() {
    MANIFEST="[General]
Version=1
"
    MIRRORS_ENTRY_SUMS=1 mirrors_add_package UPD "$STATE/src" "$1" "Update Library"
    [ -d "$CONTENT/manifests" ] && printf '%s' "$MANIFEST" >"$CONTENT/manifests/FAR.ini"
    return 0
}

echo "Packing version 1 ..."
pack 1
mirrors_locations 3
mirrors_start_server
install_into() { # HOME [WRAPPER...]; its log goes to stderr when it fails
    mirrors_install "$1" "$STATE/cli.log" "${@:2}" || { cat "$STATE/cli.log" >&2; return 1; }
}
echo "Installing version 1 from the open mirrors ..."
install_into "$STATE/home" || fail "pelorin-cli install failed"
cp "$FILES/UPD.bxp4" "$STATE/v1.bxp4"

changed=$((ENTRIES * CHANGED_PERCENT / 100))
echo "Changing $changed of $ENTRIES entries, packing version 2 ..."
for i in $(shuf -i 1-"$ENTRIES" -n "$changed"); do
    n=$(printf "%0${#ENTRIES}d" "$i")
    head -c "$entry_bytes" /dev/urandom >"$SRC/Kits/group${n:0:2}/sample$n.wav"
done
pack 2
rm -rf "$STATE/src"
package_bytes=$(stat -c %s "$FILES/UPD.bxp4")
diff_line=$("$BUILD/bxp" diff "$STATE/v1.bxp4" "$FILES/UPD.bxp4")
rm -f "$STATE/v1.bxp4"

mirrors_locations 0
: >"$ACCESS"
# shellcheck disable=SC2086 # UPDATE_WRAPPER is a command line
timed_ms update_ms install_into "$STATE/home" ${UPDATE_WRAPPER:-}
sleep 0.2 # nginx writes its log line once the answer is out
# bytes, requests, and the milliseconds from the first request's start to
# the last answer's end
answered() {
    awk '{ b += $3; n++; s = $6 - $7; if (n == 1 || s < first) first = s; if ($6 > last) last = $6 }
         END { printf "%d %d %d\n", b, n, (last - first) * 1000 }' "$ACCESS"
}
read -r update_bytes update_requests update_span < <(answered)
[ "${VERBOSE:-0}" = 0 ] || { echo "the update's requests (port, status, bytes, range, path):"; cat "$ACCESS"; }
cached=$STATE/home/Library/Application\ Support/Pelorin4Install/cache/UPD.bxp4
if cmp -s "$cached" "$FILES/UPD.bxp4"; then identical=yes; else identical=NO; fi
log=$STATE/home/Music/Pelorin4/Installer/log.txt
reuse_line=$(grep -ao 'Updating \[UPD\] from the cached package: .*' "$log" | tail -1 || true)
whole_line=$(grep -ao 'Downloading \[UPD\] whole: .*' "$log" | tail -1 || true)

: >"$ACCESS"
timed_ms full_ms install_into "$STATE/home-full"
sleep 0.2
read -r full_bytes _ full_span < <(answered)

echo
echo "package: $package_bytes bytes, $ENTRIES entries, $changed changed ($CHANGED_PERCENT %)"
echo "bxp diff: $diff_line"
echo "manager: ${reuse_line:-$whole_line}"
echo "update from the cached version 1 (capped mirrors):"
echo "  bytes the mirrors sent: $update_bytes in $update_requests requests" \
    "($(bench_ratio %.3f "$update_bytes" "$package_bytes") of the package; goal <= 0.030," \
    "$((package_bytes * 3 / 100)) bytes)"
echo "  wall time of pelorin-cli install: $update_ms ms"
echo "  from the first request to the last answer (sums, index, changed streams, and the"
echo "  building of the new file in between): $update_span ms"
echo "full download of version 2 in a fresh home (capped mirrors):"
echo "  bytes the mirrors sent: $full_bytes"
echo "  wall time of pelorin-cli install: $full_ms ms"
echo "  from the first request to the last answer: $full_span ms"
echo "update time / full download time (goal <= 0.1):"
echo "  whole command, each with Connect and installing the package: $(bench_ratio %.3f "$update_ms" "$full_ms")"
echo "  the mirrors' answers: $(bench_ratio %.3f "$update_span" "$full_span")"
echo "cached file identical to the new package: $identical"
