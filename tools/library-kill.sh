#!/usr/bin/env bash
# Shows that a library move killed with kill -9 loses nothing. A library of
# SIZE_MB (2 GiB by default: large samples and many small files) is moved by
# "pelorin-cli --library", killed at three moments: while it copies, once the
# copy is whole (while it is read back), and once installer.ini names the new
# folder (while the old one goes). After each kill the folder installer.ini
# names (LibraryFolder, else the default) must hold the whole library, byte
# for byte, and no second marked copy may be taken for it. The next run
# (whose start-up finishes or undoes what the killed one left) must then
# complete the move: the library whole in the new folder, the old one gone,
# the records naming the new one and nothing left pending. Last, a target on
# a file system too small for the library (a tmpfs, when this may mount one)
# must be refused before anything is written to it.
# Prints PASS or FAIL per check and exits 1 when one failed. A check, not a
# benchmark, and not part of the test suite.
#
#   tools/library-kill.sh
#   SIZE_MB=512 tools/library-kill.sh
#   KEEP=1 tools/library-kill.sh      leaves the scratch folder for a look
#
# Needs a build (pelorin-devserver and pelorin-cli in PELORIN_BUILD_DIR,
# default build, with the demo content) and sha1sum.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
BUILD=${PELORIN_BUILD_DIR:-build}
SIZE_MB=${SIZE_MB:-2048}
SMALL_COUNT=${SMALL_COUNT:-2000}

STATE=$(mktemp -d "${TMPDIR:-/tmp}/library-kill-XXXXXX")
CLI_PID=
TINY=
cleanup() {
    if [ -n "$CLI_PID" ]; then
        kill -9 "$CLI_PID" 2>/dev/null || true
        wait "$CLI_PID" 2>/dev/null || true
    fi
    stop_devserver
    [ -z "$TINY" ] || umount "$TINY" 2>/dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then
        echo "kept: $STATE"
    else
        rm -rf "$STATE"
    fi
}
trap cleanup EXIT

start_devserver "$BUILD/demo" "$STATE/server" "$STATE/server.log"
HOME_DIR=$STATE/home
INI=$HOME_DIR/Music/Pelorin4/Installer/installer.ini
OLD=$HOME_DIR/Library/Application\ Support/Pelorin4Install
NEW=$STATE/drive2/Pelorin4Install
SEED=$STATE/seed
failures=0

pass() { echo "PASS $*"; }
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# The library once, kept aside and copied in for each round: large samples
# (three quarters of the size) and many small files.
echo "making a library of $SIZE_MB MiB"
mkdir -p "$SEED/data/sounds/Big" "$SEED/data/sounds/Small" "$SEED/cache"
big=$((SIZE_MB * 3 / 4 / 128))
for i in $(seq "$big"); do
    head -c 128M /dev/urandom >"$SEED/data/sounds/Big/Sample $i.raw"
done
small_kb=$(((SIZE_MB - big * 128) * 1024 / SMALL_COUNT))
head -c "$((SMALL_COUNT * small_kb))K" /dev/urandom >"$STATE/small.bin"
split -a 4 -d -b "${small_kb}K" "$STATE/small.bin" "$SEED/data/sounds/Small/hit-"
rm "$STATE/small.bin"
echo "cached" >"$SEED/cache/PL4_Core.bxp4"
MANIFEST=$STATE/manifest
(cd "$SEED" && find . -type f ! -name .pelorin-library -print0 | sort -z | xargs -0 sha1sum) \
    >"$MANIFEST"

in_use() {
    local recorded
    recorded=$(sed -n 's/^LibraryFolder=//p' "$INI" 2>/dev/null | tr -d '\r')
    if [ -n "$recorded" ]; then echo "$recorded"; else echo "$OLD"; fi
}
whole() { # folder
    [ -d "$1" ] && (cd "$1" && find . -type f ! -name .pelorin-library -print0 | sort -z |
        xargs -0 sha1sum) | cmp -s - "$MANIFEST"
}
bytes_in() { du -sb "$1" 2>/dev/null | cut -f1 || echo 0; }
markers() { find "$STATE" -name .pelorin-library | wc -l; } # marked copies anywhere
running() { kill -0 "$CLI_PID" 2>/dev/null; }

fresh() {
    rm -rf "$HOME_DIR" "$STATE/drive2"
    mkdir -p "$HOME_DIR/Library/Application Support" "$STATE/drive2"
    cp -a "$SEED" "$OLD"
}
cli() {
    HOME=$HOME_DIR PELORIN_MANAGER_CONF=$CONF "$BUILD/pelorin-cli" "$@"
}

TOTAL=$(bytes_in "$SEED")
for moment in copy verify remove; do
    fresh
    # Started as itself, not through the function: $! must be the program's
    # own process, or the kill would hit a subshell and leave it running.
    HOME=$HOME_DIR PELORIN_MANAGER_CONF=$CONF "$BUILD/pelorin-cli" --library "$STATE/drive2" \
        >"$STATE/cli-$moment.log" 2>&1 &
    CLI_PID=$!
    case $moment in
    copy)
        while running && [ "$(bytes_in "$NEW")" -lt $((TOTAL * 2 / 5)) ]; do sleep 0.02; done ;;
    verify)
        while running && [ "$(bytes_in "$NEW")" -lt "$TOTAL" ]; do sleep 0.02; done ;;
    remove)
        while running && ! grep -q '^LibraryFolder=' "$INI" 2>/dev/null; do sleep 0.005; done ;;
    esac
    if running; then
        kill -9 "$CLI_PID"
        wait "$CLI_PID" 2>/dev/null || true
        CLI_PID=
        used=$(in_use)
        echo "killed at $moment: $(bytes_in "$NEW") of $TOTAL bytes copied; records name $used"
        if whole "$used"; then
            pass "$moment: the library the records name is whole"
        else
            fail "$moment: the library the records name ($used) is not whole"
        fi
        if [ "$(markers)" -le 1 ]; then
            pass "$moment: at most one marked copy of the library"
        else
            fail "$moment: $(markers) marked copies of the library: $(find "$STATE" -name .pelorin-library)"
        fi
    else
        wait "$CLI_PID" || true
        CLI_PID=
        fail "$moment: the move ended before the moment came (try a larger SIZE_MB)"
        continue
    fi
    # The next start finishes or undoes the move; this one completes it.
    echo "--- the next run" >>"$STATE/cli-$moment.log"
    if cli --library "$STATE/drive2" >>"$STATE/cli-$moment.log" 2>&1 &&
        [ "$(in_use)" = "$NEW" ] && whole "$NEW" && [ ! -e "$OLD" ] &&
        ! grep -q '^LibraryMoveTo=\|^LibraryOldFolder=' "$INI" && [ "$(markers)" -le 1 ]; then
        pass "$moment: the next run completed the move and the records agree"
    else
        fail "$moment: after the next run the records name $(in_use), $(markers) marked copies (see $STATE/cli-$moment.log)"
    fi
done

# A target too small for the library is refused before anything is copied.
TINY=$STATE/tiny
mkdir -p "$TINY"
if mount -t tmpfs -o size=64m tmpfs "$TINY" 2>/dev/null; then
    fresh
    if ! cli --library "$TINY" >"$STATE/cli-full.log" 2>&1 &&
        grep -q 'Not enough free space' "$STATE/cli-full.log" &&
        [ -z "$(ls -A "$TINY")" ] && whole "$OLD" && [ "$(in_use)" = "$OLD" ]; then
        pass "full target: refused before copying, nothing written there"
    else
        fail "full target: not refused cleanly (see $STATE/cli-full.log)"
    fi
    umount "$TINY"
    TINY=
else
    TINY=
    echo "SKIP full target: no tmpfs can be mounted here (the core tests refuse one by its free space)"
fi

[ "$failures" = 0 ] || exit 1
