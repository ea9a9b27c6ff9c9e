#!/usr/bin/env bash
# Shows that a multi-source "pelorin-cli install" killed with kill -9 loses
# nothing. Several packages (random bytes and many small files), each on three
# throttled nginx mirrors (staged by tools/mirrors.sh, mode 1), are installed
# by runs that are killed KILLS times at spread-out moments: during the ranged
# download, right after a resume record was written, during the unpacking and
# right after a package was recorded in installer.ini. After each kill
# tools/kill-run-check.py looks at what the run left: installer.ini and
# pelorin4.ini whole, every ".part.ranges" record whole and naming only bytes
# that are in its partial file as the mirror served them, every package
# recorded as installed in place; the next run must resume from exactly the
# bytes a record names. Then a run without a kill must complete, with every
# package recorded, its cached copy's SHA-256 as published, and no partial
# file or temporary file of a killed write left.
# Prints PASS or FAIL per check and exits 1 when one failed. A check, not a
# benchmark, and not part of the test suite (it may install nginx with apt).
#
#   tools/kill-run.sh
#   KILLS=20 COUNT=8 RATE=256k tools/kill-run.sh
#   MOMENTS="record unpack" tools/kill-run.sh   only these moments, in turn
#   KEEP=1 tools/kill-run.sh          leaves the staged folder for a look
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), openssl, curl and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=tools/mirrors.sh
. tools/mirrors.sh
BUILD=${PELORIN_BUILD_DIR:-build}
KILLS=${KILLS:-10}
COUNT=${COUNT:-6}
SIZE_MB=${SIZE_MB:-12}
SMALL_COUNT=${SMALL_COUNT:-1500}
RATE=${RATE:-512k}
# The moments, in turn: download, record, unpack, installed.
read -r -a MOMENTS <<<"${MOMENTS:-download record unpack download installed record unpack download record unpack}"

STATE=$(mktemp -d "${TMPDIR:-/tmp}/kill-run-XXXXXX")
CLI_PID=
cleanup() {
    if [ -n "$CLI_PID" ]; then
        kill -9 "$CLI_PID" 2>/dev/null || true
        wait "$CLI_PID" 2>/dev/null || true
    fi
    mirrors_stop
    if [ "${KEEP:-0}" = 1 ]; then
        echo "kept: $STATE"
    else
        rm -rf "$STATE"
    fi
}
trap cleanup EXIT

mirrors_init "$STATE" 3
echo "Packing $COUNT packages of $SIZE_MB MiB and $SMALL_COUNT small files ..."
for i in $(seq "$COUNT"); do
    MIRRORS_SUMS=1 mirrors_package "KILL$i" "$SIZE_MB" "$SMALL_COUNT"
done
mirrors_nginx "$RATE" "$RATE" "$RATE"
mirrors_locations 0 1
mirrors_start_server

HOME_DIR=$STATE/home
CACHE=$HOME_DIR/Library/Application\ Support/Pelorin4Install/cache
INSTALLER_INI=$HOME_DIR/Music/Pelorin4/Installer/installer.ini
LOG=$HOME_DIR/Music/Pelorin4/Installer/log.txt
failed=0

running() { kill -0 "$CLI_PID" 2>/dev/null; }
# Identity of a file's current version: an atomic write gives a new inode.
version_of() { stat -c '%i' "$1" 2>/dev/null || echo none; }
records() { # the resume records with their versions, one a line
    local r
    for r in "$CACHE"/*.part.ranges; do
        [ -e "$r" ] && echo "$r $(version_of "$r")"
    done
    return 0
}
count_lines() { # pattern file: 0 when the file is missing
    local n
    n=$(grep -c "$1" "$2" 2>/dev/null) || true
    echo "${n:-0}"
}
packages_recorded() {
    sed -n '/^\[Packages\]/,/^\[/p' "$INSTALLER_INI" 2>/dev/null | grep -c '=' || true
}
resumable() { # "package bytes" of each record that names bytes in place
    local r
    for r in "$CACHE"/*.part.ranges; do
        [ -e "$r" ] || continue
        awk -F'[=-]' -v name="${r##*/}" '/^done=/ { s += $3 - $2 + 1 }
            END { sub(/\.bxp4\.v[0-9]+\.part\.ranges$/, "", name); if (s > 0) print name, s }' "$r"
    done
}
pause() { # between 0.2 and 2.2 s: before or after the next periodic record
    local ms=$((200 + RANDOM % 2000))
    sleep "$((ms / 1000)).$(printf '%03d' $((ms % 1000)))"
}

runs=0
# Starts a run in the background after noting what the one before left: the
# resume records (with their versions and bytes in place) and the number of
# packages recorded.
start_cli() {
    mkdir -p "$HOME_DIR" "$STATE/logs"
    # Each run starts its log afresh: the one before is kept for a look, and
    # the moments below read this run's.
    [ ! -f "$LOG" ] || mv "$LOG" "$STATE/logs/run-$runs.txt"
    runs=$((runs + 1))
    RECORDS_AT_START=$(records)
    RECORDED_AT_START=$(packages_recorded)
    RESUMABLE=$(resumable)
    HOME=$HOME_DIR PELORIN_MANAGER_CONF=$CONF PELORIN_CUSTOMER_KEY=$MIRRORS_KEY \
        "$BUILD/pelorin-cli" install --accept-licence >>"$STATE/cli.log" 2>&1 &
    CLI_PID=$!
}

# Waits (polling) for the moment, then kills the run with SIGKILL; false
# when the run ended by itself first.
wait_and_kill() { # moment
    local moment=$1 before
    case $moment in
    download)
        # This run has written a record: its ranges are arriving.
        while running && [ "$(records)" = "$RECORDS_AT_START" ]; do sleep 0.01; done
        pause
        ;;
    record)
        # The run's second record write (the first may be the one that
        # opens the file), then at once.
        while running && [ "$(records)" = "$RECORDS_AT_START" ]; do sleep 0.002; done
        before=$(records)
        while running && [ "$(records)" = "$before" ]; do sleep 0.002; done
        ;;
    unpack)
        while running && [ "$(count_lines 'Installing package \[' "$LOG")" = 0 ]; do
            sleep 0.005
        done
        sleep "0.0$((RANDOM % 10))"
        ;;
    installed)
        # installer.ini rewritten with one more package in [Packages].
        while running && [ "$(packages_recorded)" = "$RECORDED_AT_START" ]; do sleep 0.002; done
        ;;
    esac
    running || return 1
    kill -9 "$CLI_PID"
    wait "$CLI_PID" 2>/dev/null || true
    CLI_PID=
}

check() { # label [--final]
    local label=$1
    shift
    echo "-- $label"
    # The bytes a killed run left in place are the next one's start, when it
    # came to that package.
    local package bytes
    while read -r package bytes; do
        [ -n "$package" ] && grep -qF "Downloading [$package] from" "$LOG" || continue
        if grep -qF "Resuming [$package]: $bytes of " "$LOG"; then
            echo "PASS the run resumed $package from the $bytes bytes the last one left"
        else
            echo "FAIL the run did not resume $package from the $bytes bytes the last one left"
            failed=1
        fi
    done <<<"$RESUMABLE"
    if ! python3 tools/kill-run-check.py "$HOME_DIR" "$FILES" "$CONTENT/manifests/FAR.ini" \
        "$STATE" "$@"; then
        failed=1
    fi
}

done_kills=0
for ((k = 0; k < KILLS; k++)); do
    moment=${MOMENTS[k % ${#MOMENTS[@]}]}
    start_cli
    if wait_and_kill "$moment"; then
        done_kills=$((done_kills + 1))
        check "kill $((k + 1)) of $KILLS, $moment: $(packages_recorded) of $COUNT recorded"
    else
        wait "$CLI_PID" 2>/dev/null || true
        CLI_PID=
        echo "-- kill $((k + 1)) of $KILLS, $moment: the run ended before the moment came"
        check "after a run that ended by itself"
    fi
done

start_cli
status=0
wait "$CLI_PID" || status=$?
CLI_PID=
echo "-- the final run, not killed"
if [ "$status" = 0 ]; then
    echo "PASS the final run completed"
else
    echo "FAIL the final run ended with status $status:"
    tail -5 "$STATE/cli.log"
    failed=1
fi
check "after the final run" --final

if [ "$done_kills" -lt "$KILLS" ]; then
    echo "FAIL only $done_kills of $KILLS kills came at their moment; slower mirrors (RATE) or more packages (COUNT)"
    failed=1
fi
if [ "$failed" = 0 ]; then
    echo "PASS: $done_kills kills, nothing lost"
else
    echo "FAIL: see above (log: $STATE/cli.log, the manager's log.txt in $HOME_DIR)"
    KEEP=1
fi
exit "$failed"
