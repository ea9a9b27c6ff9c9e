#!/usr/bin/env bash
# pelorin-cli install of the demo content from the local vendor server, each
# run into a fresh scratch home: without a cap, then with --limit-rate RATE
# (default 256k). Prints each run's time and the rate its downloads came at
# (the bytes the run fetched over its time, so the logins and the unpacking
# lower it a little); judges nothing. Not part of the test suite.
#
#   bench/limit-rate.sh            RATE=256k
#   RATE=1m bench/limit-rate.sh
#
# Needs a build (pelorin-cli, pelorin-devserver and the demo content;
# PELORIN_BUILD_DIR, default build).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=bench/timed.sh
. bench/timed.sh
BUILD=${PELORIN_BUILD_DIR:-build}
RATE=${RATE:-256k}
WORK=$(mktemp -d)
trap 'stop_devserver; rm -rf "$WORK"' EXIT

mkdir -p "$WORK/root/Applications" "$WORK/root/Library/Audio/Plug-Ins/VST" \
    "$WORK/root/Library/Audio/Plug-Ins/Components" \
    "$WORK/root/Library/Application Support/Avid/Audio/Plug-Ins"
start_devserver "$BUILD/demo" "$WORK/state" "$WORK/server.log" --system-root "$WORK/root"

install_once() { # NAME [ARG...]: the log goes to WORK/NAME.log, and to stderr when it fails
    local name=$1
    shift
    HOME=$WORK/home PELORIN_MANAGER_CONF=$CONF DBUS_SESSION_BUS_ADDRESS= DISPLAY= \
        PELORIN_CUSTOMER_KEY=$DEMO_KEY \
        "$BUILD/pelorin-cli" install --accept-licence --quiet "$@" >"$WORK/$name.log" 2>&1 ||
        { echo "$name: pelorin-cli failed:" >&2; cat "$WORK/$name.log" >&2; return 1; }
}
# run NAME [ARG...]: one installation into a fresh home; prints its figures.
run() {
    local name=$1
    shift
    rm -rf "$WORK/home" "$WORK/root/Applications/"* "$WORK/root/Library/Audio/Plug-Ins/VST/"* \
        "$WORK/root/Library/Audio/Plug-Ins/Components/"* \
        "$WORK/root/Library/Application Support/Avid/Audio/Plug-Ins/"*
    mkdir -p "$WORK/home"
    local us
    timed_us us install_once "$name" "$@"
    local bytes
    bytes=$(du -cb "$WORK/home/Library/Application Support/Pelorin4Install/cache" 2>/dev/null |
        tail -1 | cut -f1)
    awk -v n="$name" -v us="$us" -v b="$bytes" 'BEGIN {
        t = us / 1e6; printf "%-22s %6.2f s  %9d bytes  %8.1f KiB/s\n", n, t, b, b / t / 1024 }'
}

run "no cap"
run "--limit-rate $RATE" --limit-rate "$RATE"
