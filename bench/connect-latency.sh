#!/usr/bin/env bash
# Connect latency: the manager's request pool fetching the requests of one
# Connect (login, the three mirror status files, locations, catalog, one
# manifest per product) against one curl process fetching the same addresses,
# both over the local vendor server with the demo content. The pool fetches
# them twice: in Connect's rounds (the login; the status files, locations and
# catalog together; the manifests together), and one after the other as curl
# does, which shows the cost of each request. Prints the median wall-clock
# time of each (whole processes, started alike) and the medians of the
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
# shellcheck source=bench/timed.sh
. bench/timed.sh
BUILD=${PELORIN_BUILD_DIR:-build}
RUNS=${RUNS:-15}
PRODUCTS=${PRODUCTS:-21}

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

# Every one fails on the first request without a 2xx answer (connect-fetch
# by its own rule), so none is timed for less than every answer.
ROUNDS=("${URLS[0]}" --then "${URLS[@]:1:5}" --then "${URLS[@]:6}")
ONE_BY_ONE=("${URLS[0]}")
for url in "${URLS[@]:1}"; do
    ONE_BY_ONE+=(--then "$url")
done
WORKER=("$BUILD/connect-fetch" --ca "$CA" "${ROUNDS[@]}")
SEQUENTIAL=("$BUILD/connect-fetch" --ca "$CA" "${ONE_BY_ONE[@]}")
CURL=(curl -sS --fail --fail-early --cacert "$CA" "${URLS[@]}")
# Both trust the system's CAs besides the server's, as the manager must:
# curl reads its built-in CA folder (CApath) beside --cacert, and the pool
# reads the same hashed folder, each opening only the CA a chain names. The
# same curl given the system's bundle file as well shows what parsing the
# bundle costs (curl parses it for every new connection).
SYSTEM_CAS=$(curl-config --ca 2>/dev/null || true)
[ -f "$SYSTEM_CAS" ] || SYSTEM_CAS=/etc/ssl/certs/ca-certificates.crt
[ -f "$SYSTEM_CAS" ] || { echo "no system CA bundle found" >&2; exit 1; }
cat "$SYSTEM_CAS" "$CA" >"$STATE/system-and-server-cas.pem"
CURL_SYSTEM=(curl -sS --fail --fail-early --cacert "$STATE/system-and-server-cas.pem" "${URLS[@]}")

echo "Connect requests: ${#URLS[@]} (login, 3 mirror status files, locations, catalog, $PRODUCTS manifests)"
echo "Runs: $RUNS of each, alternating, after one warm-up each"
timed_us t "${WORKER[@]}"
timed_us t "${SEQUENTIAL[@]}"
timed_us t "${CURL[@]}"
timed_us t "${CURL_SYSTEM[@]}"
worker_us=()
sequential_us=()
curl_us=()
curl_system_us=()
for ((run = 0; run < RUNS; run++)); do
    timed_us t "${WORKER[@]}"
    worker_us+=("$t")
    timed_us t "${SEQUENTIAL[@]}"
    sequential_us+=("$t")
    timed_us t "${CURL[@]}"
    curl_us+=("$t")
    timed_us t "${CURL_SYSTEM[@]}"
    curl_system_us+=("$t")
done

summary() { # microseconds...: median, min and max in ms
    # shellcheck disable=SC2046 # one value a word
    bench_spread "median %7.1f ms  (min %.1f, max %.1f)" $(printf '%s\n' "$@" | awk '{ printf "%.3f\n", $1 / 1000 }')
}
ratio() { # "a..." "b...": median, min and max of a[i]/b[i]
    # shellcheck disable=SC2046 # one ratio a word
    bench_spread "median %.2f  (min %.2f, max %.2f)" $(bench_pair_ratios "$1" "$2")
}
printf 'pool, in rounds (connect-fetch):   %s\n' "$(summary "${worker_us[@]}")"
printf 'pool, one by one (connect-fetch):  %s\n' "$(summary "${sequential_us[@]}")"
printf 'curl, one process:                 %s\n' "$(summary "${curl_us[@]}")"
printf 'curl, with the bundle file as well: %s\n' "$(summary "${curl_system_us[@]}")"
printf 'ratio rounds/curl:                 %s  (goal <= 1.0)\n' \
    "$(ratio "${worker_us[*]}" "${curl_us[*]}")"
printf 'ratio one by one/curl:             %s\n' "$(ratio "${sequential_us[*]}" "${curl_us[*]}")"
printf 'ratio rounds/curl with bundle file: %s\n' \
    "$(ratio "${worker_us[*]}" "${curl_system_us[*]}")"
