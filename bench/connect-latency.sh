#!/usr/bin/env bash
# Connect latency: the manager's worker fetching the requests of one Connect
# (login, the three mirror status files, locations, catalog, one manifest per
# product) against one curl process fetching the same addresses, both over
# the local vendor server with the demo content. Prints the median wall-clock
# time of each (whole processes, started alike) and the median of the
# pairwise ratios. Not part of the test suite.
#
#   bench/connect-latency.sh                  21 products (the window's row count), 15 runs
#   PRODUCTS=6 RUNS=30 bench/connect-latency.sh
#
# The demo catalog has fewer products than 21; its manifests are requested
# again in turn until there are PRODUCTS manifest requests.
#
# Needs a build (pelorin-devserver, connect-fetch and the demo content in the
# build folder; PELORIN_BUILD_DIR, default build) and curl.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=bench/timing.sh
. bench/timing.sh
BUILD=${PELORIN_BUILD_DIR:-build}
RUNS=${RUNS:-15}
PRODUCTS=${PRODUCTS:-21}
DEMO_KEY=PL4D-7Q2K-9XH4-DEMO

for program in pelorin-devserver connect-fetch; do
    [ -x "$BUILD/$program" ] || { echo "no $BUILD/$program; build first" >&2; exit 1; }
done
[ -f "$BUILD/demo/.complete" ] || { echo "no demo content in $BUILD/demo; build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "needs curl" >&2; exit 1; }

STATE=$(mktemp -d "${TMPDIR:-/tmp}/connect-bench-XXXXXX")
cleanup() {
    stop_devserver
    rm -rf "$STATE"
}
trap cleanup EXIT

start_devserver "$BUILD/demo" "$STATE" "$STATE/devserver.log"
CA=$(conf_value CaFile)
BASE=$(conf_value ServerBaseUrl)
EID="$(conf_value EidPrefix)$DEMO_KEY"
command_url() { printf '%spl4_main.php?COM=%s&EID=%s%s' "$BASE" "$1" "$EID" "${2:-}"; }

# The order of a Connect: login, mirrors 1, 2, 0, locations, catalog, manifests.
URLS=("$(command_url 1)" "$(conf_value MirrorStatusUrl1)" "$(conf_value MirrorStatusUrl2)"
      "$(conf_value MirrorStatusUrl0)" "$(command_url 3)" "$(command_url 10)")
# The manifest of each product the manager asks for: Status OK and not a
# Windows-only product (Environment 2); macManifest where the catalog gives one.
mapfile -t MANIFESTS < <(curl -sf --cacert "$CA" "$(command_url 10)" | tr -d '\r' | awk -F= '
    function flush() { if (id != "" && status == "OK" && env != "2") print id }
    /^\[/ { flush(); id = ""; mac = 0; status = ""; env = ""; next }
    $1 == "macManifest" { id = $2; mac = 1 }
    $1 == "Manifest" && !mac { id = $2 }
    $1 == "Status" { status = $2 }
    $1 == "Environment" { env = $2 }
    END { flush() }')
[ "${#MANIFESTS[@]}" -gt 0 ] || { echo "the catalog names no manifests" >&2; exit 1; }
for ((i = 0; i < PRODUCTS; i++)); do
    URLS+=("$(command_url 11 "&MID=${MANIFESTS[i % ${#MANIFESTS[@]}]}")")
done
# Every address must answer (a refused key would make both sides fast).
for url in "${URLS[@]}"; do
    curl -sf -o /dev/null --cacert "$CA" "$url" || { echo "no answer from $url" >&2; exit 1; }
done

# Both fail on the first request without a 2xx answer (connect-fetch by its
# own rule), so neither is timed for less than every answer.
WORKER=("$BUILD/connect-fetch" --ca "$CA" "${URLS[@]}")
CURL=(curl -sS --fail --fail-early --cacert "$CA" "${URLS[@]}")

echo "Connect requests: ${#URLS[@]} (login, 3 mirror status files, locations, catalog, $PRODUCTS manifests)"
echo "Runs: $RUNS of each, alternating, after one warm-up each"
timed_us connect-fetch "${WORKER[@]}" >/dev/null
timed_us curl "${CURL[@]}" >/dev/null
worker_us=()
curl_us=()
for ((run = 0; run < RUNS; run++)); do
    worker_us+=("$(timed_us connect-fetch "${WORKER[@]}")")
    curl_us+=("$(timed_us curl "${CURL[@]}")")
done

summary() { # microseconds...: median, min and max in ms
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "median %7.1f ms  (min %.1f, max %.1f)", m / 1000, v[1] / 1000, v[NR] / 1000 }'
}
printf 'worker (connect-fetch): %s\n' "$(summary "${worker_us[@]}")"
printf 'curl, one process:      %s\n' "$(summary "${curl_us[@]}")"
for ((run = 0; run < RUNS; run++)); do
    awk -v a="${worker_us[run]}" -v b="${curl_us[run]}" 'BEGIN { printf "%.4f\n", a / b }'
done | sort -n | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "ratio worker/curl:      median %.2f  (min %.2f, max %.2f)\n", m, v[1], v[NR] }'
