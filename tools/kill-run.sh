#!/usr/bin/env bash
# Shows that a multi-source "pelorin-cli install" killed with kill -9 loses
# nothing. Several packages (random bytes and many small files), each on three
# throttled nginx mirrors (staged by tools/mirrors.sh, mode 1), are installed
# by runs that are killed KILLS times at spread-out moments: during the ranged
# download, right after a resume record was written, during the unpacking,
# inside a package's write into the installed-file ledger (its transaction
# begun, its rows written, committed but not yet recorded in installer.ini;
# each step held LEDGER_PAUSE_MS by PELORIN_LEDGER_STEP_PAUSE_MS) and right
# after a package was recorded in installer.ini. After each kill
# tools/kill-run-check.py looks at what the run left: installer.ini and
# pelorin4.ini whole, every ".part.ranges" record whole and naming only bytes
# that are in its partial file as the mirror served them, every package
# recorded as installed in place; the ledger whole and in agreement with
# installer.ini: every package installer.ini records is in the ledger with
# its version and exactly its files, and a version only the ledger holds (cut
# off before its installer.ini record) must be rolled back by the next run's
# start-up, as its log tells. The next run must resume from exactly the bytes
# a record names. Then a run without a kill must complete, with every package
# recorded, its cached copy's SHA-256 as published, no partial file or
# temporary file of a killed write left, the ledger and installer.ini naming
# the same versions, and "pelorin-cli verify" finding the installation intact.
#
# The moment "replace" kills the elevated step instead: the install helper,
# run as root by hand (no PKEXEC_UID) on a scratch system root whose four
# system folders hold old bundles, replaces them from archives in a staging
# folder, each run with bundles of a new generation, and is killed at
# spread-out times of its run (while it expands the archives, between its
# renames, held there by PELORIN_PLAN_STEP_PAUSE_MS, and while it removes the
# old bundles). After each kill tools/kill-run-plan.py checks that every
# bundle is in place and whole, of one generation (old or new); a last run
# without a kill must place every new bundle and leave no temporary folder or
# bundle set aside. This moment needs root, and no mirrors.
# Prints PASS or FAIL per check and exits 1 when one failed. A check, not a
# benchmark, and not part of the test suite (it may install nginx with apt).
#
#   tools/kill-run.sh
#   KILLS=20 COUNT=8 RATE=256k tools/kill-run.sh
#   MOMENTS="record unpack" tools/kill-run.sh   only these moments, in turn
#   MOMENTS="ledger-begun ledger-rows ledger-committed" LEDGER_PAUSE_MS=300
#                                     the ledger's moments, each step held 300 ms
#   MOMENTS=replace tools/kill-run.sh            only the elevated step's
#   REPLACE_PAUSE_MS=300 KILL_PLAN_FILES=300     its pause per step, files per bundle
#   KEEP=1 tools/kill-run.sh          leaves the staged folder for a look
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build; pelorin-install-helper for "replace"), openssl, curl and
# python3.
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
REPLACE_PAUSE_MS=${REPLACE_PAUSE_MS:-300}
LEDGER_PAUSE_MS=${LEDGER_PAUSE_MS:-300}
# The moments, in turn: download, record, unpack, ledger-begun, ledger-rows,
# ledger-committed, installed, replace.
read -r -a MOMENTS <<<"${MOMENTS:-download record unpack ledger-begun installed ledger-committed record ledger-rows unpack download}"
MIRROR_MOMENTS=0
REPLACE_MOMENTS=0
for moment in "${MOMENTS[@]}"; do
    case $moment in
    download | record | unpack | ledger-begun | ledger-rows | ledger-committed | installed)
        MIRROR_MOMENTS=1
        ;;
    replace) REPLACE_MOMENTS=1 ;;
    *)
        echo "unknown moment $moment (download, record, unpack, ledger-begun, ledger-rows," \
            "ledger-committed, installed, replace)" >&2
        exit 2
        ;;
    esac
done

STATE=$(mktemp -d "${TMPDIR:-/tmp}/kill-run-XXXXXX")
CLI_PID=
HELPER_PID=
cleanup() {
    local pid
    for pid in "$CLI_PID" "$HELPER_PID"; do
        [ -n "$pid" ] || continue
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    mirrors_stop
    if [ "${KEEP:-0}" = 1 ]; then
        echo "kept: $STATE"
    else
        rm -rf "$STATE"
    fi
}
trap cleanup EXIT

if [ "$MIRROR_MOMENTS" = 1 ]; then
    mirrors_init "$STATE" 3
    echo "Packing $COUNT packages of $SIZE_MB MiB and $SMALL_COUNT small files ..."
    for i in $(seq "$COUNT"); do
        MIRRORS_SUMS=1 mirrors_package "KILL$i" "$SIZE_MB" "$SMALL_COUNT"
    done
    mirrors_nginx "$RATE" "$RATE" "$RATE"
    mirrors_locations 0 1
    mirrors_start_server
fi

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
    # The versions the last kill left in the ledger alone (kill-run-check.py).
    UNRECORDED_AT_START=$(cat "$STATE/ledger-unrecorded.txt" 2>/dev/null || true)
    HOME=$HOME_DIR PELORIN_MANAGER_CONF=$CONF PELORIN_CUSTOMER_KEY=$MIRRORS_KEY \
        PELORIN_LEDGER_STEP_PAUSE_MS=$LEDGER_PAUSE_MS \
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
    ledger-*)
        # Watched from outside: the ledger's write lock held, or a version in
        # the ledger that installer.ini does not record yet.
        python3 tools/kill-run-check.py wait-ledger "$HOME_DIR" "$CLI_PID" "$moment" \
            "$LEDGER_PAUSE_MS" || true
        ;;
    esac
    running || return 1
    kill -9 "$CLI_PID"
    wait "$CLI_PID" 2>/dev/null || true
    CLI_PID=
}

check() { # label [--final | --moment MOMENT]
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
    # A version the last kill left in the ledger alone is rolled back by
    # this run's start-up.
    while read -r package; do
        [ -n "$package" ] || continue
        if grep -qF "Installed-file ledger: [$package] was never recorded as installed" "$LOG"; then
            echo "PASS the start-up rolled back $package, which the last kill left in the ledger alone"
        else
            echo "FAIL the start-up did not roll back $package, which the last kill left in the ledger alone"
            failed=1
        fi
    done <<<"$UNRECORDED_AT_START"
    if ! python3 tools/kill-run-check.py "$HOME_DIR" "$FILES" "$CONTENT/manifests/FAR.ini" \
        "$STATE" "$@"; then
        failed=1
    fi
}

# The elevated step's moment: the helper on a scratch system root.
PLAN_ROOT=$STATE/plan-root
PLAN_STAGING=$STATE/plan-staging
PLAN=$STATE/plan.txt
GENERATION=0
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Runs the helper on the plan in the background, with the archives of the
# next generation.
start_helper() { # plan
    GENERATION=$((GENERATION + 1))
    python3 tools/kill-run-plan.py zip "$PLAN_STAGING" "$GENERATION"
    env -u PKEXEC_UID PELORIN_PLAN_STEP_PAUSE_MS="$REPLACE_PAUSE_MS" \
        "$BUILD/pelorin-install-helper" <"$1" >>"$STATE/helper.log" 2>&1 &
    HELPER_PID=$!
}

# Stages the scratch root and times one whole run on a copy of it, so that
# the kills can be spread over a run's length.
replace_init() {
    if [ "$(id -u)" != 0 ]; then
        echo "the replace moment runs the install helper as root" >&2
        exit 1
    fi
    [ -x "$BUILD/pelorin-install-helper" ] || { echo "no $BUILD/pelorin-install-helper; build first" >&2; exit 1; }
    python3 tools/kill-run-plan.py stage "$PLAN_ROOT" "$PLAN_STAGING" "$PLAN"
    python3 tools/kill-run-plan.py stage "$STATE/timing-root" "$PLAN_STAGING" "$STATE/timing-plan.txt"
    local start status=0
    start_helper "$STATE/timing-plan.txt"
    start=$(now_ms)
    wait "$HELPER_PID" || status=$?
    HELPER_PID=
    RUN_MS=$(($(now_ms) - start))
    if [ "$status" != 0 ] ||
        ! python3 tools/kill-run-plan.py check "$STATE/timing-root" "$GENERATION" --final >/dev/null; then
        echo "FAIL the helper's timing run (status $status, log $STATE/helper.log)"
        failed=1
    fi
    rm -rf "$STATE/timing-root"
    echo "A helper run takes $RUN_MS ms ($REPLACE_PAUSE_MS ms pause after each of 4 steps)"
    REPLACE_KILL=0
}

# Kills the helper at a point of its run (within the first nine tenths of
# the timed one), spread over the runs by the golden ratio; false when it
# ended first.
kill_helper() {
    REPLACE_KILL=$((REPLACE_KILL + 1))
    local at=$((RUN_MS * 9 * ((REPLACE_KILL * 618) % 1000) / 10000))
    KILLED_AT=$at
    sleep "$((at / 1000)).$(printf '%03d' $((at % 1000)))"
    kill -0 "$HELPER_PID" 2>/dev/null || return 1
    kill -9 "$HELPER_PID"
    wait "$HELPER_PID" 2>/dev/null || true
    HELPER_PID=
}

check_replace() { # label [--final]
    echo "-- $1"
    shift
    python3 tools/kill-run-plan.py check "$PLAN_ROOT" "$GENERATION" "$@" || failed=1
}

[ "$REPLACE_MOMENTS" = 0 ] || replace_init

done_kills=0
for ((k = 0; k < KILLS; k++)); do
    moment=${MOMENTS[k % ${#MOMENTS[@]}]}
    if [ "$moment" = replace ]; then
        start_helper "$PLAN"
        if kill_helper; then
            done_kills=$((done_kills + 1))
            check_replace "kill $((k + 1)) of $KILLS, replace: at $KILLED_AT of $RUN_MS ms"
        else
            wait "$HELPER_PID" 2>/dev/null || true
            HELPER_PID=
            echo "-- kill $((k + 1)) of $KILLS, replace: the run ended before the moment came"
            check_replace "after a run that ended by itself"
        fi
        continue
    fi
    start_cli
    if wait_and_kill "$moment"; then
        done_kills=$((done_kills + 1))
        check "kill $((k + 1)) of $KILLS, $moment: $(packages_recorded) of $COUNT recorded" \
            --moment "$moment"
    else
        wait "$CLI_PID" 2>/dev/null || true
        CLI_PID=
        echo "-- kill $((k + 1)) of $KILLS, $moment: the run ended before the moment came"
        check "after a run that ended by itself"
    fi
done

if [ "$MIRROR_MOMENTS" = 1 ]; then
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
    verified=0
    HOME=$HOME_DIR PELORIN_MANAGER_CONF=$CONF "$BUILD/pelorin-cli" verify >"$STATE/verify.txt" 2>&1 ||
        verified=$?
    if [ "$verified" = 0 ]; then
        echo "PASS pelorin-cli verify: $(tail -1 "$STATE/verify.txt")"
    else
        echo "FAIL pelorin-cli verify ended with status $verified:"
        tail -5 "$STATE/verify.txt"
        failed=1
    fi
fi
if [ "$REPLACE_MOMENTS" = 1 ]; then
    start_helper "$PLAN"
    status=0
    wait "$HELPER_PID" || status=$?
    HELPER_PID=
    echo "-- the final helper run, not killed"
    if [ "$status" = 0 ]; then
        echo "PASS the final helper run completed"
    else
        echo "FAIL the final helper run ended with status $status:"
        tail -5 "$STATE/helper.log"
        failed=1
    fi
    check_replace "after the final helper run" --final
fi

if [ "$done_kills" -lt "$KILLS" ]; then
    echo "FAIL only $done_kills of $KILLS kills came at their moment; slower mirrors (RATE), more packages (COUNT) or a longer pause (REPLACE_PAUSE_MS)"
    failed=1
fi
if [ "$failed" = 0 ]; then
    echo "PASS: $done_kills kills, nothing lost"
else
    echo "FAIL: see above (log: $STATE/cli.log, the manager's log.txt in $HOME_DIR, $STATE/helper.log)"
    KEEP=1
fi
exit "$failed"
