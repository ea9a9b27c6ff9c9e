#!/usr/bin/env bash
# One file of 1 GiB of random bytes fetched in one stream over loopback TLS
# from an unthrottled nginx (tools/mirrors.sh): the manager's ranged download
# from one source, writing the file and taking its SHA-256 as it arrives,
# beside "curl -o" writing the same file. Prints both wall times (medians)
# and manager / curl; the goal is at most 1.05. Every timed command's status
# is checked: a failed run ends the bench with its reason. Judges nothing;
# not part of the test suite (it may install nginx with apt).
#
#   bench/single-stream.sh
#   SIZE_MB=256 RUNS=5 bench/single-stream.sh
#
# Needs a build (single-stream, and what tools/mirrors.sh needs, in
# PELORIN_BUILD_DIR, default build), openssl, curl, python3, and twice the
# size free in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/mirror-bench.sh
. bench/mirror-bench.sh
SIZE_MB=${SIZE_MB:-1024}
RUNS=${RUNS:-3}
[ -x "$BUILD/single-stream" ] || bench_fail "no $BUILD/single-stream; build first"

mirrors_state single-stream-bench

mirrors_init "$STATE" 1
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$FILES/BIG.bin"
chmod a+r "$FILES/BIG.bin"
sum=$(sha256sum "$FILES/BIG.bin" | cut -d' ' -f1)
mirrors_nginx -
url="https://127.0.0.1:${PORTS[0]}/BIG.bin"
for _ in $(seq 50); do
    curl -sf --cacert "$STATE/ca.pem" -r 0-0 -o /dev/null "$url" && break
    sleep 0.1
done

out=$STATE/out
mkdir -p "$out"
curl_once() {
    rm -f "$out/curl.bin"
    curl -sSf --cacert "$STATE/ca.pem" -o "$out/curl.bin" "$url"
    [ "$(stat -c %s "$out/curl.bin")" = $((SIZE_MB * 1048576)) ] ||
        { echo "curl brought $(stat -c %s "$out/curl.bin") bytes" >&2; return 1; }
}
manager_once() {
    rm -f "$out/BIG.part" "$out/BIG.part.ranges"
    "$BUILD/single-stream" --ca "$STATE/ca.pem" "$url" "$out/BIG.part" "$sum"
}

curl_ms=()
manager_ms=()
# Each way in turn, so that a change of load weighs on both alike.
for _ in $(seq "$RUNS"); do
    timed_ms t curl_once
    curl_ms+=("$t")
    timed_ms t manager_once
    manager_ms+=("$t")
done
c=$(bench_median %d "${curl_ms[@]}")
m=$(bench_median %d "${manager_ms[@]}")
echo "one stream, $SIZE_MB MiB over loopback TLS ($RUNS run(s), medians):"
echo "  curl -o:                          $c ms"
echo "  manager (write and SHA-256):      $m ms"
echo "  manager / curl: $(bench_ratio %.2f "$m" "$c") (goal <= 1.05)"
