#!/usr/bin/env bash
# Runs the manager against the local vendor server and the demo content.
#
#   tools/demo.sh              with a display: starts the server and the manager;
#                              closing the manager or Ctrl+C stops both
#   tools/demo.sh --headless   (also chosen when DISPLAY is empty) runs the manager
#                              under xvfb-run with the demo key and "EMBED", so it
#                              connects by itself, saves a screenshot to build/demo.png
#                              and stops both
#
# Everything the demo writes stays below the build folder: the server's
# certificates and settings file (build/demo-state), the manager's home folder
# (build/demo-home) and its system folders (build/demo-root). The demo never
# touches the real user's files or keyring.
#
# Environment: DEMO_PORT (default 0: a free port), DEMO_RATE_KBPS (download
# limit, default 512), DEMO_WAIT_SECONDS (headless: time before the screenshot,
# default 10), PELORIN_BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELORIN_BUILD_DIR:-$ROOT/build}

DEMO_KEY=PL4D-7Q2K-9XH4-DEMO
CONTENT=$BUILD/demo
STATE=$BUILD/demo-state
DEMO_HOME=$BUILD/demo-home
SYSTEM_ROOT=$BUILD/demo-root
CONF=$STATE/pelorin-manager.conf
SHOT=$BUILD/demo.png

headless=0
if [ "${1:-}" = "--headless" ]; then
    headless=1
    shift
fi
[ -n "${DISPLAY:-}" ] || headless=1

for program in pelorin-devserver pelorin-manager; do
    if [ ! -x "$BUILD/$program" ]; then
        echo "demo: $BUILD/$program is missing; build first (./run.sh build)" >&2
        exit 1
    fi
done
if [ ! -f "$CONTENT/.complete" ]; then
    echo "demo: the demo content $CONTENT is missing; build first (./run.sh build)" >&2
    exit 1
fi

mkdir -p "$STATE" "$DEMO_HOME" "$SYSTEM_ROOT"
rm -f "$CONF"
"$BUILD/pelorin-devserver" --content "$CONTENT" --state-dir "$STATE" \
    --port "${DEMO_PORT:-0}" --rate "${DEMO_RATE_KBPS:-512}" \
    --system-root "$SYSTEM_ROOT" >"$STATE/devserver.log" 2>&1 &
SERVER_PID=$!
MANAGER_PID=

stop_all() {
    trap - EXIT INT TERM
    if [ -n "$MANAGER_PID" ]; then
        kill "$MANAGER_PID" 2>/dev/null || true
        wait "$MANAGER_PID" 2>/dev/null || true
    fi
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# The server writes the settings file (by a rename) once every port is bound.
for _ in $(seq 200); do
    [ -f "$CONF" ] && break
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
        echo "demo: the server did not start:" >&2
        cat "$STATE/devserver.log" >&2
        exit 1
    fi
    sleep 0.1
done
[ -f "$CONF" ] || { echo "demo: the server wrote no settings file" >&2; exit 1; }

conf_value() { sed -n "s/^$1=//p" "$CONF"; }
EID="$(conf_value EidPrefix)$DEMO_KEY"
CATALOG_URL="$(conf_value ServerBaseUrl)pl4_main.php?COM=10&EID=$EID"
CA=$(conf_value CaFile)

echo "Demo server running (pid $SERVER_PID), log: $STATE/devserver.log"
echo "  settings file: $CONF"
echo "  demo customer key: $DEMO_KEY"
echo "  catalog: curl --cacert '$CA' '$CATALOG_URL'"
if command -v curl >/dev/null; then
    curl -s --cacert "$CA" "$CATALOG_URL" | grep -E '^\[|[Nn]ame=' | sed 's/^/    /' || true
fi

# The manager fills the key box with the remembered key, which it keeps as CID
# in section [General] of its installer.ini. Install options already chosen
# keep Connect from asking for them first; the demo's choices only fill in
# what is missing, and they offer the 64-bit VST packages.
INSTALLER_DIR=$DEMO_HOME/Music/Pelorin4/Installer
mkdir -p "$INSTALLER_DIR"
touch "$INSTALLER_DIR/installer.ini"
awk -v key="$DEMO_KEY" '
    BEGIN { split("InstallAIOnly=0 UsePL3=0 InstallBetas=0 InstallVST64=1", pairs, " ") }
    function addMissing(   i, name) {
        print "CID=" key
        for (i in pairs) {
            name = pairs[i]
            sub(/=.*/, "", name)
            if (!(name in seen)) print pairs[i]
        }
    }
    { line = $0; sub(/\r$/, "", line) }
    line ~ /^\[/ {
        if (inGeneral) { addMissing(); done = 1 }
        inGeneral = (line == "[General]")
    }
    inGeneral && line ~ /^CID=/ { next }
    inGeneral && line ~ /=/ { name = line; sub(/=.*/, "", name); seen[name] = 1 }
    { print }
    END {
        if (!inGeneral && !done) print "[General]"
        if (!done) addMissing()
    }
' "$INSTALLER_DIR/installer.ini" >"$INSTALLER_DIR/installer.ini.new"
mv "$INSTALLER_DIR/installer.ini.new" "$INSTALLER_DIR/installer.ini"

# A private session bus with a fresh keyring: the credential store never
# reaches the user's real keyring.
run_manager() {
    env HOME="$DEMO_HOME" PELORIN_MANAGER_CONF="$CONF" \
        dbus-run-session -- "$ROOT/tools/test-session.sh" "$@"
}

if [ "$headless" -eq 0 ]; then
    echo "Starting the manager. Stop both: close the manager window or press Ctrl+C here."
    run_manager "$BUILD/pelorin-manager" "$@" &
    MANAGER_PID=$!
    wait "$MANAGER_PID" || true
    MANAGER_PID=
    exit 0
fi

if ! command -v xvfb-run >/dev/null || ! command -v import >/dev/null; then
    echo "demo: headless mode needs xvfb-run and ImageMagick's import (./run.sh installs them)" >&2
    exit 1
fi
echo "No display: running the manager under xvfb-run, it connects by itself (EMBED)."
rm -f "$SHOT"
run_manager xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1" EMBED &
    manager=$!
    sleep "$2"
    import -window root "$3" || echo "demo: screenshot failed" >&2
    if ! kill -0 "$manager" 2>/dev/null; then
        wait "$manager"
        echo "demo: the manager ended early (exit status $?)" >&2
    fi
    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
' demo "$BUILD/pelorin-manager" "${DEMO_WAIT_SECONDS:-10}" "$SHOT"
if [ -f "$SHOT" ]; then
    echo "Screenshot: $SHOT"
else
    exit 1
fi
