#!/usr/bin/env bash
# Runs the manager against the local vendor server and the demo content.
#
#   tools/demo.sh              with a display: starts the server and the manager;
#                              closing the manager or Ctrl+C stops both
#   tools/demo.sh --headless   (also chosen when DISPLAY is empty) runs the manager
#                              under xvfb-run with the demo key and "EMBED", so it
#                              connects by itself, saves a screenshot to build/demo.png,
#                              and the window alone to build/demo-window.png (the
#                              package's AppStream screenshot, packaging/screenshots),
#                              clicks Start Installation, saves build/demo-installed.png
#                              once the installation is through, and stops both;
#                              exit status 1 unless Connect and the installation
#                              succeeded and the four bundles are in place
#
# Everything the demo writes stays below the build folder: the server's
# certificates and settings file (build/demo-state), the manager's home folder
# (build/demo-home) and its system folders (build/demo-root). The demo never
# touches the real user's files or keyring.
#
# The demo's home and system folders are kept between interactive runs (a second
# run shows what the first installed); the headless run starts afresh. Remove
# build/demo-home and build/demo-root to start over.
#
# Environment: DEMO_PORT (default 0: a free port), DEMO_RATE_KBPS (download
# limit, default 512), DEMO_DELAY_MS (the server answers every request this
# many ms late, default 0; tools/far-demo.sh sets it), DEMO_WAIT_SECONDS
# (headless: longest wait for Connect and for the installation, default 60),
# DEMO_OFFER_UPDATE (a manager version, e.g.
# 1.2.8: the server offers the manager a signed update to it; interactive
# only), PELORIN_BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELORIN_BUILD_DIR:-$ROOT/build}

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

if [ "$headless" -eq 1 ]; then
    rm -rf "$DEMO_HOME" "$SYSTEM_ROOT"
fi
mkdir -p "$STATE" "$DEMO_HOME" "$SYSTEM_ROOT"
# The system folders the elevated step installs into, below the demo's root:
# present, so plug-ins of every kind and the application are installed.
mkdir -p "$SYSTEM_ROOT/Applications" "$SYSTEM_ROOT/Library/Audio/Plug-Ins/VST" \
    "$SYSTEM_ROOT/Library/Audio/Plug-Ins/Components" \
    "$SYSTEM_ROOT/Library/Application Support/Avid/Audio/Plug-Ins"
UPDATE_OFFER=()
if [ -n "${DEMO_OFFER_UPDATE:-}" ] && [ "$headless" -eq 0 ]; then
    UPDATE_OFFER=(--offer-update "$DEMO_OFFER_UPDATE")
fi
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
MANAGER_PID=

stop_all() {
    trap - EXIT INT TERM
    if [ -n "$MANAGER_PID" ]; then
        kill "$MANAGER_PID" 2>/dev/null || true
        wait "$MANAGER_PID" 2>/dev/null || true
    fi
    stop_devserver
}
trap stop_all EXIT
trap 'exit 130' INT TERM

start_devserver "$CONTENT" "$STATE" "$STATE/devserver.log" \
    --port "${DEMO_PORT:-0}" --rate "${DEMO_RATE_KBPS:-512}" --delay-ms "${DEMO_DELAY_MS:-0}" \
    --system-root "$SYSTEM_ROOT" "${UPDATE_OFFER[@]}"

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
# The headless run cannot read the licence agreement: it agrees beforehand.
DEFAULTS="InstallAIOnly=0 UsePL3=0 InstallBetas=0 InstallVST64=1"
[ "$headless" -eq 1 ] && DEFAULTS="$DEFAULTS LicenseAgreed=1"
awk -v key="$DEMO_KEY" -v defaults="$DEFAULTS" '
    BEGIN { split(defaults, pairs, " ") }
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

for tool in xvfb-run import xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "demo: headless mode needs xvfb-run, ImageMagick's import and xdotool" \
            "(./run.sh installs them)" >&2
        exit 1
    fi
done
echo "No display: running the manager under xvfb-run; it connects by itself (EMBED),"
echo "then the demo clicks Start Installation."
SHOT_INSTALLED=$BUILD/demo-installed.png
SHOT_WINDOW=$BUILD/demo-window.png
rm -f "$SHOT" "$SHOT_INSTALLED" "$SHOT_WINDOW"
LOG=$DEMO_HOME/Music/Pelorin4/Installer/log.txt
run_manager xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    manager_exe=$1 wait_seconds=$2 shot=$3 shot_installed=$4 log=$5 system_root=$6
    shot_window=$7
    "$manager_exe" EMBED &
    manager=$!
    # Waits until the log holds a line, or gives up after wait_seconds.
    wait_for_line() {
        for _ in $(seq $((wait_seconds * 5))); do
            grep -qx "$1" "$log" 2>/dev/null && return 0
            kill -0 "$manager" 2>/dev/null || return 1
            sleep 0.2
        done
        return 1
    }
    status=0
    # A new installation opens with the vendor'"'"'s notice (an INFORMATION
    # prompt): the demo reads it as a user would and presses Return on it.
    if wait_for_line "State: \(New Installation\|Installation Present\)" &&
        grep -qx "State: New Installation" "$log"; then
        for _ in $(seq 50); do
            prompt=$(xdotool search --onlyvisible --class "pelorin-manager" 2>/dev/null |
                while read -r id; do
                    [ "$(xdotool getwindowname "$id")" != "Pelorin Manager" ] && echo "$id"
                done | head -1)
            [ -n "$prompt" ] && break
            sleep 0.2
        done
        if [ -n "$prompt" ]; then
            sleep 0.5
            xdotool windowfocus --sync "$prompt" key Return
        else
            echo "demo: no notice to dismiss" >&2
        fi
    fi
    if wait_for_line "Connection tasks completed."; then
        sleep 1
        import -window root "$shot" || echo "demo: screenshot failed" >&2
        window=$(xdotool search --name "^Pelorin Manager$" | head -1)
        # The window alone (no window manager draws a frame here).
        eval "$(xdotool getwindowgeometry --shell "$window")"
        import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot_window" ||
            echo "demo: screenshot failed" >&2
        # Start Installation: 96,42 and 121 x 22 in the window.
        xdotool mousemove --window "$window" 156 53 click 1
        if wait_for_line "Shell actions completed"; then
            sleep 2
            import -window root "$shot_installed" || echo "demo: screenshot failed" >&2
            # That line ends every installation, one that failed too: the
            # log lines of failed packages and the bundles in place tell.
            # (A checksum mismatch that is downloaded again is no failure.)
            failures=$(grep -E "^(Error installing plugins!|Invalid download!|Unsafe entry name \[|Checksum mismatch \[)" "$log" |
                grep -vE "(is downloaded again|downloading from the start)$" || true)
            if [ -n "$failures" ]; then
                echo "demo: the installation failed; $log says:" >&2
                printf "%s\n" "$failures" | sed "s/^/    /" >&2
                status=1
            fi
            for bundle in "Library/Application Support/Avid/Audio/Plug-Ins/Pelorin4.aaxplugin" \
                "Library/Audio/Plug-Ins/Components/Pelorin4.component" \
                "Library/Audio/Plug-Ins/VST/Pelorin4.vst" "Applications/Pelorin4.app"; do
                if [ ! -d "$system_root/$bundle" ]; then
                    echo "demo: not installed: $system_root/$bundle" >&2
                    status=1
                fi
            done
        else
            echo "demo: the installation did not finish; see $log" >&2
            status=1
        fi
    else
        echo "demo: Connect did not finish; see $log" >&2
        status=1
    fi
    if ! kill -0 "$manager" 2>/dev/null; then
        wait "$manager"
        echo "demo: the manager ended early (exit status $?)" >&2
        status=1
    fi
    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
    exit $status
' demo "$BUILD/pelorin-manager" "${DEMO_WAIT_SECONDS:-60}" "$SHOT" "$SHOT_INSTALLED" "$LOG" \
    "$SYSTEM_ROOT" "$SHOT_WINDOW" ||
    status=$?
for shot in "$SHOT" "$SHOT_WINDOW" "$SHOT_INSTALLED"; do
    [ -f "$shot" ] && echo "Screenshot: $shot"
done
if [ -d "$SYSTEM_ROOT" ]; then
    echo "Installed into the demo's system folders ($SYSTEM_ROOT):"
    (cd "$SYSTEM_ROOT" && find . -maxdepth 7 \( -name '*.app' -o -name '*.vst' \
        -o -name '*.component' -o -name '*.aaxplugin' \) -prune -print | sed 's/^/    /')
fi
exit "${status:-0}"
