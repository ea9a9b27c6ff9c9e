#!/usr/bin/env bash
# A whole "pelorin-cli install" of four packages against mirrors that sit far
# away behind a content network, played on loopback: nginx (TLS, a local CA
# handed to the manager through its CaFile setting) serves three mirrors on
# three hosts (127.0.0.1, .2 and .3, one certificate), each giving one
# connection at most 4 MiB/s (limit_rate 4m) and taking at most two
# connections at once (limit_conn 2, more get 503). Every package (16 MiB of
# random bytes, with its SHA256) is on all three mirrors; the account server
# is the dev server with mode 1. Prints the manager's wall time beside:
#   - curl fetching the same four files one after another from one mirror;
#   - aria2c -x2 -s6 -k1M fetching them from the same three mirrors
#     (download only);
#   - the line's limit: every byte over 3 mirrors x 2 connections x 4 MiB/s;
# then the same on unthrottled mirrors, there also beside a run in mode 0
# (one stream from one mirror, as before). Goals on the throttled mirrors:
# install / aria2c <= 1.0 and install / limit <= 1.15; on the open ones no
# slower than a single stream. Every timed command's status is checked: a
# failed run ends the bench with its reason. Judges nothing; not part of the
# test suite (it may install nginx and aria2 with apt).
#
#   bench/run-far.sh                  4 packages of 16 MiB, one run each
#   COUNT=8 SIZE_MB=32 RUNS=3 bench/run-far.sh
#   CONNECTIONS=1 bench/run-far.sh    one connection per mirror
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), openssl, curl and python3; nginx and aria2c are installed
# when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/mirror-bench.sh
. bench/mirror-bench.sh
COUNT=${COUNT:-4}
SIZE_MB=${SIZE_MB:-16}
RUNS=${RUNS:-1}

if ! command -v aria2c >/dev/null; then
    echo "installing aria2..." >&2
    mirrors_apt_install aria2 || bench_fail "aria2 cannot be installed"
fi
MIRRORS_SPREAD=1

mirrors_state run-far-bench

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

curl_all() { # first mirror index
    local i
    for i in $(seq "$COUNT"); do
        curl -sSf --cacert "$STATE/ca.pem" -o /dev/null \
            "https://$(mirror_host "$1"):${PORTS[$1]}/FAR$i.bxp4" || return
    done
}
aria2_all() { # first mirror index: every file from the three mirrors at once
    local i n list=$STATE/aria2.txt
    : >"$list"
    for i in $(seq "$COUNT"); do
        for n in 0 1 2; do
            printf 'https://%s:%s/FAR%s.bxp4\t' "$(mirror_host $(($1 + n)))" "${PORTS[$1 + n]}" "$i"
        done >>"$list"
        printf '\n  out=FAR%s.bxp4\n' "$i" >>"$list"
    done
    rm -rf "$STATE/aria2"
    aria2c -x2 -s6 -k1M --ca-certificate="$STATE/ca.pem" -d "$STATE/aria2" -i "$list" \
        --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
        --console-log-level=warn --summary-interval=0 --download-result=hide || return
    for i in $(seq "$COUNT"); do
        cmp -s "$STATE/aria2/FAR$i.bxp4" "$FILES/FAR$i.bxp4" ||
            { echo "aria2c brought another FAR$i.bxp4" >&2; return 1; }
    done
    rm -rf "$STATE/aria2"
}
manager_install() {
    rm -rf "$STATE/home"
    mirrors_install "$STATE/home" "$STATE/cli.log" || { cat "$STATE/cli.log"; return 1; }
}

# Every byte of the packages over 3 mirrors x 2 connections x 4 MiB/s.
total_bytes=$(cat "$FILES"/FAR*.bxp4 | wc -c)
limit_ms=$(awk -v b="$total_bytes" 'BEGIN { printf "%d", b / (3 * 2 * 4 * 1048576) * 1000 }')

for mode in throttled open; do
    first=0
    [ "$mode" = open ] && first=3
    curl_ms=()
    aria_ms=()
    cli_ms=()
    single_ms=()
    # Run by run, each way in turn: on a machine that others share, a change
    # of load then weighs on both sides alike.
    for _ in $(seq "$RUNS"); do
        mirrors_locations "$first"
        timed_ms t curl_all "$first"
        curl_ms+=("$t")
        timed_ms t aria2_all "$first"
        aria_ms+=("$t")
        timed_ms t manager_install
        cli_ms+=("$t")
        if [ "$mode" = open ]; then
            # Mode 0: the primary location alone, one stream, as every run fetched before.
            mirrors_locations "$first" 0
            timed_ms t manager_install
            single_ms+=("$t")
        fi
    done
    c=$(bench_median %d "${curl_ms[@]}")
    a=$(bench_median %d "${aria_ms[@]}")
    m=$(bench_median %d "${cli_ms[@]}")
    echo "$mode mirrors ($COUNT x $SIZE_MB MiB, $RUNS run(s), medians):"
    echo "  curl, one file after another from one mirror:  $c ms"
    echo "  aria2c -x2 -s6 -k1M, the three mirrors:        $a ms (download only)"
    echo "  pelorin-cli install (download and install):    $m ms"
    echo "  install / curl:   $(bench_ratio %.2f "$m" "$c")"
    echo "  install / aria2c: $(bench_ratio %.2f "$m" "$a")$([ "$mode" = throttled ] && echo " (goal <= 1.0)")"
    if [ "$mode" = throttled ]; then
        echo "  the line's limit (3 x 2 x 4 MiB/s):            $limit_ms ms"
        echo "  install / limit:  $(bench_ratio %.2f "$m" "$limit_ms") (goal <= 1.15)"
    else
        s=$(bench_median %d "${single_ms[@]}")
        echo "  pelorin-cli install, mode 0 (one stream):       $s ms"
        echo "  several sources against one stream: $(bench_ratio %.2f "$m" "$s") (goal <= 1.0)"
    fi
done
