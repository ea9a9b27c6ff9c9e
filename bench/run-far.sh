#!/usr/bin/env bash
# A whole "pelorin-cli install" of four packages against mirrors that sit far
# away behind a content network, played on loopback: nginx (TLS, a local CA
# handed to the manager through its CaFile setting) serves three mirrors, each
# giving one connection at most 4 MB/s (limit_rate 4m) and taking at most two
# connections at once (limit_conn 2, more get 503). Every package (16 MiB of
# random bytes, with its SHA256) is on all three mirrors; the account server
# is the dev server with mode 1. Prints the manager's wall time beside curl
# fetching the same four files one after another from one mirror, then the
# same on unthrottled mirrors, there also beside a run in mode 0 (one stream
# from one mirror, as before). Goals: at most 0.35 of curl's time on the
# throttled mirrors, no slower than curl on the open ones. Judges nothing;
# not part of the test suite (it may install nginx with apt).
#
#   bench/run-far.sh                  4 packages of 16 MiB, one run each
#   COUNT=8 SIZE_MB=32 RUNS=3 bench/run-far.sh
#   CONNECTIONS=1 bench/run-far.sh    one connection per mirror
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), openssl, curl and python3; nginx is installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=tools/mirrors.sh
. tools/mirrors.sh
BUILD=${PELORIN_BUILD_DIR:-build}
COUNT=${COUNT:-4}
SIZE_MB=${SIZE_MB:-16}
RUNS=${RUNS:-1}

STATE=$(mktemp -d "${TMPDIR:-/tmp}/run-far-bench-XXXXXX")
cleanup() {
    mirrors_stop
    rm -rf "$STATE"
}
trap cleanup EXIT

# Three throttled mirrors, three open ones.
mirrors_init "$STATE" 6
for i in $(seq "$COUNT"); do
    mirrors_package "FAR$i" "$SIZE_MB"
done
mirrors_nginx 4m 4m 4m - - -
mirrors_locations 0
mirrors_start_server
# CONNECTIONS=N: the manager's ConnectionsPerHost (default: its own, 2).
[ -z "${CONNECTIONS:-}" ] || printf 'ConnectionsPerHost=%s\n' "$CONNECTIONS" >>"$CONF"

elapsed_ms() { # command...: wall-clock milliseconds of one run
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    local t1=$EPOCHREALTIME
    echo $(((${t1/./} - ${t0/./}) / 1000))
}
curl_all() { # port
    for i in $(seq "$COUNT"); do
        curl -sf --cacert "$STATE/ca.pem" -o /dev/null "https://127.0.0.1:$1/FAR$i.bxp4"
    done
}
manager_install() {
    rm -rf "$STATE/home"
    if ! mirrors_install "$STATE/home" "$STATE/cli.log"; then
        cat "$STATE/cli.log" >&2
        echo "pelorin-cli install failed" >&2
        exit 1
    fi
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for mode in throttled open; do
    first=0
    [ "$mode" = open ] && first=3
    curl_ms=()
    cli_ms=()
    single_ms=()
    # Run by run, each way in turn: on a machine that others share, a change
    # of load then weighs on both sides alike.
    for _ in $(seq "$RUNS"); do
        mirrors_locations "$first"
        curl_ms+=("$(elapsed_ms curl_all "${PORTS[$first]}")")
        cli_ms+=("$(elapsed_ms manager_install)")
        if [ "$mode" = open ]; then
            # Mode 0: the primary location alone, one stream, as every run fetched before.
            mirrors_locations "$first" 0
            single_ms+=("$(elapsed_ms manager_install)")
        fi
    done
    c=$(printf '%s\n' "${curl_ms[@]}" | median)
    m=$(printf '%s\n' "${cli_ms[@]}" | median)
    goal="goal <= 0.35"
    [ "$mode" = open ] && goal="goal: no slower than a single stream"
    echo "$mode mirrors ($COUNT x $SIZE_MB MiB, $RUNS run(s), medians):"
    echo "  curl, one file after another from one mirror: $c ms"
    echo "  pelorin-cli install (download and install):   $m ms"
    echo "  ratio: $(ratio "$m" "$c") ($goal)"
    if [ "$mode" = open ]; then
        s=$(printf '%s\n' "${single_ms[@]}" | median)
        echo "  pelorin-cli install, mode 0 (one stream):      $s ms"
        echo "  several sources against one stream: $(ratio "$m" "$s")"
    fi
done
