#!/usr/bin/env bash
# Uses the manager as a user would on a small screen at a large scale: under
# Xvfb at 1024x768 with QT_SCALE_FACTOR=1.5 against the local vendor server
# and the demo content, it checks that the main window and the options dialog
# lie wholly on the screen, and saves a screenshot of each moment a user
# looks at:
#
#   main.png           after Connect
#   row-tooltip.png    the first row's tooltip: its packages, versions and sizes
#   selection-skipped.png  after Skip All: the new-files line follows the rows
#   options.png        the Install Options dialog of the first Connect
#   options-connected.png  the same dialog opened once connected
#   end-completed.png  a run that completed
#   end-cancelled.png  a run cancelled with the Cancel button
#   end-lost.png       a run whose server was killed in the middle
#
# At the first two moments tools/atspi-check.py walks the accessibility tree
# (atspi-main.txt, atspi-options.txt): a control without a name, or one the
# keyboard or the screen does not reach, fails the check.
#
# The last run lasts long enough, with no window of the manager active, for
# its end to be told to the desktop; the notification calls the session bus
# saw go out are kept in notifications.txt.
#
#   tools/scaled-window-check.sh [OUT_DIR]   (default build/scaled-check)
#
# Environment: CHECK_SCREEN (default 1024x768), CHECK_SCALE (default 1.5),
# CHECK_RATE_KBPS (default 12: a run takes over a minute, long enough to be
# cancelled and to be told to the desktop),
# CHECK_WAIT_SECONDS (longest wait for each step, default 240),
# PELORIN_BUILD_DIR (default build). Exit status 1 when a check failed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELORIN_BUILD_DIR:-$ROOT/build}
OUT=${1:-$BUILD/scaled-check}
SCREEN=${CHECK_SCREEN:-1024x768}
SCALE=${CHECK_SCALE:-1.5}
WAIT=${CHECK_WAIT_SECONDS:-240}

if [ "${1:-}" = --inside ]; then
    # Runs under xvfb-run, inside a private session bus with a test keyring.
    shift
    manager_exe=$1 log=$2 out=$3 server_pid=$4
    atspi_check=$(dirname "$0")/atspi-check.py
    status=0
    fail() {
        echo "check: $*" >&2
        status=1
    }
    # Waits until the log holds the line at least `count` times.
    wait_for_line() {
        local line=$1 count=${2:-1}
        for _ in $(seq $((WAIT * 5))); do
            local seen
            seen=$(grep -cxF "$line" "$log" 2>/dev/null || true)
            [ "${seen:-0}" -ge "$count" ] && return 0
            kill -0 "$manager" 2>/dev/null || return 1
            sleep 0.2
        done
        return 1
    }
    other_window() {
        xdotool search --onlyvisible --class pelorin-manager 2>/dev/null | while read -r id; do
            [ "$(xdotool getwindowname "$id")" != "Pelorin Manager" ] && echo "$id"
        done | head -1
    }
    wait_for_other_window() {
        local id
        for _ in $(seq 50); do
            id=$(other_window)
            [ -n "$id" ] && { echo "$id"; return 0; }
            sleep 0.2
        done
        return 1
    }
    # on_screen NAME WINDOW: the window lies inside the screen.
    on_screen() {
        local X Y WIDTH HEIGHT SCREEN_W SCREEN_H
        eval "$(xdotool getwindowgeometry --shell "$2")"
        SCREEN_W=${SCREEN_SIZE%x*} SCREEN_H=${SCREEN_SIZE#*x}
        echo "$1: ${WIDTH}x${HEIGHT} at $X,$Y on a ${SCREEN_SIZE} screen"
        if [ "$X" -lt 0 ] || [ "$Y" -lt 0 ] || [ $((X + WIDTH)) -gt "$SCREEN_W" ] ||
            [ $((Y + HEIGHT)) -gt "$SCREEN_H" ]; then
            fail "$1 is not wholly on the screen"
        fi
    }
    # click X Y: at a point of the window's 800x600 layout, in its scale.
    click() {
        xdotool mousemove --window "$window" "$(awk -v v="$1" -v f="$factor" 'BEGIN { printf "%d", v * f }')" \
            "$(awk -v v="$2" -v f="$factor" 'BEGIN { printf "%d", v * f }')" click 1
    }
    shot() { import -window root "$out/$1" || fail "screenshot $1 failed"; }
    connects=0
    connect_and_reinstall() {
        connects=$((connects + 1))
        click 48 53 # Connect
        wait_for_line "Connection tasks completed." "$connects" || { fail "Connect $connects did not finish"; return 1; }
        sleep 0.5
        click 672 81 # Re-Install All
        sleep 0.5
    }

    dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" \
        >"$out/notifications.txt" 2>&1 &
    monitor=$!
    "$manager_exe" EMBED &
    manager=$!
    # A new installation opens with the vendor's notice: Return dismisses it.
    if wait_for_line "State: New Installation"; then
        if prompt=$(wait_for_other_window); then
            sleep 0.5
            xdotool windowfocus --sync "$prompt" key Return
        fi
    fi
    # The first Connect asks for the install options; Return confirms them.
    sleep 1
    if dialog=$(wait_for_other_window); then
        sleep 0.5
        on_screen "options dialog" "$dialog"
        shot options.png
        xdotool windowfocus --sync "$dialog" key Return
    else
        fail "the first Connect did not ask for the install options"
    fi
    if ! wait_for_line "Connection tasks completed."; then
        fail "Connect did not finish; see $log"
        kill "$manager" "$monitor" 2>/dev/null || true
        exit 1
    fi
    connects=1
    sleep 1
    window=$(xdotool search --name "^Pelorin Manager$" | head -1)
    on_screen "main window" "$window"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    factor=$(awk -v w="$WIDTH" 'BEGIN { print w / 800 }')
    echo "the window's scale: $factor"
    shot main.png
    # What a screen reader finds: every control named and reachable.
    "$atspi_check" --screen "$SCREEN_SIZE" --window "Pelorin Manager" >"$out/atspi-main.txt" 2>&1 ||
        fail "the main window's accessibility tree has faults: $(tail -1 "$out/atspi-main.txt")"

    # The first row's packages in its tooltip (shown in the active window).
    xdotool windowfocus --sync "$window"
    for x in 50 60; do
        xdotool mousemove --window "$window" "$(awk -v v="$x" -v f="$factor" 'BEGIN { printf "%d", v * f }')" \
            "$(awk -v f="$factor" 'BEGIN { printf "%d", 150 * f }')"
        sleep 0.3
    done
    sleep 2
    shot row-tooltip.png
    # The new-files line follows the rows: Skip All, then every row back.
    click 756 81 # Skip All
    sleep 0.5
    shot selection-skipped.png
    click 672 81 # Re-Install All: INSTALL on rows not installed yet
    sleep 0.5

    # Install Options once connected: the same dialog; Escape keeps the rows.
    click 452 53
    if dialog=$(wait_for_other_window); then
        sleep 0.5
        on_screen "options dialog after Connect" "$dialog"
        shot options-connected.png
        "$atspi_check" --screen "$SCREEN_SIZE" --window "Installation Options" \
            >"$out/atspi-options.txt" 2>&1 ||
            fail "the options dialog's accessibility tree has faults: $(tail -1 "$out/atspi-options.txt")"
        xdotool windowfocus --sync "$dialog" key Escape
        sleep 0.5
    else
        fail "the options dialog did not open"
    fi

    click 156 53 # Start Installation
    if wait_for_line "Shell actions completed"; then
        sleep 2
        shot end-completed.png
    else
        fail "the first run did not complete"
    fi
    # A prompt at the run's end (errors) would hide what follows.
    if prompt=$(other_window) && [ -n "$prompt" ]; then
        shot end-completed-prompt.png
        xdotool windowfocus --sync "$prompt" key Return
    fi

    if connect_and_reinstall; then
        click 156 53 # Start Installation
        sleep 3
        click 264 53 # Cancel
        if wait_for_line "Installation cancelled. What arrived is kept; Start Installation continues from there."; then
            sleep 1
            shot end-cancelled.png
        else
            fail "the cancelled run did not end as cancelled"
        fi
    fi

    if connect_and_reinstall; then
        click 156 53 # Start Installation
        # Nobody looks at the manager: the focus goes to the screen's root.
        sleep 1
        xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ { print $4 }')" || true
        sleep 32
        kill "$server_pid"
        if wait_for_line "The connection to the download servers was lost. What arrived is kept; the next run continues from there."; then
            sleep 1
            shot end-lost.png
        else
            fail "the run without its server did not end as a lost connection"
        fi
        sleep 1
        grep -q 'member=Notify' "$out/notifications.txt" ||
            fail "the long run's end was not told to the desktop"
    fi

    kill "$manager" 2>/dev/null || true
    wait "$manager" 2>/dev/null || true
    kill "$monitor" 2>/dev/null || true
    exit $status
fi

for program in pelorin-devserver pelorin-manager; do
    [ -x "$BUILD/$program" ] || { echo "check: $BUILD/$program is missing; ./run.sh build" >&2; exit 1; }
done
[ -f "$BUILD/demo/.complete" ] || { echo "check: the demo content is missing; ./run.sh build" >&2; exit 1; }

STATE=$OUT/state
CHECK_HOME=$OUT/home
SYSTEM_ROOT=$OUT/root
rm -rf "$STATE" "$CHECK_HOME" "$SYSTEM_ROOT"
mkdir -p "$OUT" "$STATE" "$CHECK_HOME" "$SYSTEM_ROOT/Applications" \
    "$SYSTEM_ROOT/Library/Audio/Plug-Ins/VST" "$SYSTEM_ROOT/Library/Audio/Plug-Ins/Components" \
    "$SYSTEM_ROOT/Library/Application Support/Avid/Audio/Plug-Ins"
rm -f "$OUT"/*.png "$OUT/notifications.txt"
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
trap stop_devserver EXIT
start_devserver "$BUILD/demo" "$STATE" "$STATE/devserver.log" --rate "${CHECK_RATE_KBPS:-12}" \
    --system-root "$SYSTEM_ROOT"

# The demo's key, the licence agreed beforehand; the options are the first
# Connect's to ask for.
INSTALLER_DIR=$CHECK_HOME/Music/Pelorin4/Installer
mkdir -p "$INSTALLER_DIR"
printf '[General]\nCID=%s\nInstallVST64=1\nLicenseAgreed=1\n' "$DEMO_KEY" \
    >"$INSTALLER_DIR/installer.ini"

status=0
# The accessibility bridge on, as with a screen reader running.
env HOME="$CHECK_HOME" PELORIN_MANAGER_CONF="$CONF" QT_SCALE_FACTOR="$SCALE" \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    SCREEN_SIZE="$SCREEN" WAIT="$WAIT" \
    dbus-run-session -- "$ROOT/tools/test-session.sh" \
    xvfb-run -a -s "-screen 0 ${SCREEN}x24" "$0" --inside "$BUILD/pelorin-manager" \
    "$INSTALLER_DIR/log.txt" "$OUT" "$SERVER_PID" || status=$?
for shot in "$OUT"/*.png; do
    [ -f "$shot" ] && echo "Screenshot: $shot"
done
exit "$status"
