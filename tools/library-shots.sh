#!/usr/bin/env bash
# Screenshots of the library folder in the Install Options dialog and of its
# move, under Xvfb at 1024x768 with QT_SCALE_FACTOR (1.5 by default): a new
# installation's Connect opens the options (options.png), the folder picker
# opens from "Choose…" (picker.png), a folder on a second "drive" is chosen
# (chosen.png), OK moves a library of SIZE_MB (moving.png) and the window
# goes on with the library in its new place (after.png). Then prints what
# installer.ini says. For a person to look at; not part of the test suite.
#
#   tools/library-shots.sh [OUT_DIR]      default build/library-shots
#
# Needs a build with the demo content, xvfb-run, xdotool and ImageMagick's import.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
BUILD=${PELORIN_BUILD_DIR:-build}
OUT=$(realpath -m "${1:-$BUILD/library-shots}")
SIZE_MB=${SIZE_MB:-1536}
STATE=$(mktemp -d "${TMPDIR:-/tmp}/library-shots-XXXXXX")
cleanup() {
    stop_devserver
    rm -rf "$STATE"
}
trap cleanup EXIT
mkdir -p "$OUT"
start_devserver "$BUILD/demo" "$STATE/server" "$STATE/server.log"
H=$STATE/home
LIB="$H/Library/Application Support/Pelorin4Install"
mkdir -p "$H/Music/Pelorin4/Installer" "$LIB/data/sounds" "$STATE/drive2"
# The licence agreed and the key remembered; the options not yet confirmed,
# so Connect asks for them first.
printf '[General]\nCID=%s\nLicenseAgreed=1\n' "$DEMO_KEY" >"$H/Music/Pelorin4/Installer/installer.ini"
for i in $(seq $((SIZE_MB / 256))); do
    head -c 256M /dev/urandom >"$LIB/data/sounds/Sample $i.raw"
done
HOME=$H PELORIN_MANAGER_CONF=$CONF QT_SCALE_FACTOR=${QT_SCALE_FACTOR:-1.5} \
    xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- tools/test-session.sh bash -c '
    build=$1 out=$2 drive=$3
    "$build/pelorin-manager" EMBED >/dev/null 2>&1 &
    manager=$!
    trap "kill $manager 2>/dev/null || true" EXIT
    window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
    options=
    for _ in $(seq 100); do
        options=$(window "Installation Options")
        [ -n "$options" ] && break
        # The vendor'"'"'s notice of a new installation comes first: Return answers it.
        notice=$(xdotool search --onlyvisible --class pelorin-manager 2>/dev/null |
            while read -r id; do
                name=$(xdotool getwindowname "$id")
                [ "$name" != "Pelorin Manager" ] && [ "$name" != "Installation Options" ] && echo "$id"
            done | head -1)
        [ -z "$notice" ] || xdotool windowfocus --sync "$notice" key Return 2>/dev/null || true
        sleep 0.3
    done
    [ -n "$options" ] || { echo "no options dialog" >&2; exit 1; }
    sleep 1
    import -window root "$out/options.png"
    eval "$(xdotool getwindowgeometry --shell "$options")"
    # At the dialog'"'"'s 440 x 400: Choose… at 370,278, OK at 368,375.
    at() { xdotool mousemove $((X + $1 * WIDTH / 440)) $((Y + $2 * HEIGHT / 400)) click 1; }
    at 370 278
    sleep 2
    import -window root "$out/picker.png"
    xdotool type --delay 20 "$drive"
    xdotool key Return
    sleep 1
    xdotool key alt+c
    sleep 1.5
    import -window root "$out/chosen.png"
    at 368 375
    for _ in $(seq 50); do [ -n "$(window "Moving the Library")" ] && break; sleep 0.1; done
    sleep 0.7
    import -window root "$out/moving.png"
    for _ in $(seq 300); do [ -z "$(window "Moving the Library")" ] && break; sleep 0.2; done
    sleep 3
    import -window root "$out/after.png"
' _ "$BUILD" "$OUT" "$STATE/drive2"
echo "screenshots in $OUT"
grep -E '^(LibraryFolder|DataFolder|KeepPackages)=' "$H/Music/Pelorin4/Installer/installer.ini"
