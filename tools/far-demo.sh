#!/usr/bin/env bash
# The demo against a far server: every answer comes DEMO_DELAY_MS late
# (default 300), so a slow Connect can be watched.
#
#   tools/far-demo.sh              with a display: tools/demo.sh as it is (click Connect)
#   tools/far-demo.sh --headless   (also chosen when DISPLAY is empty) the manager
#                                  under xvfb-run connects by itself (EMBED); the
#                                  screen is saved every SHOT_SECONDS (default 0.5)
#                                  to build/far-demo/NNN.png until Connect is
#                                  through (or FAR_WAIT_SECONDS, default 120), and
#                                  once more after it
#
# Prompts that stand in the way (the notice of a new installation) are
# answered with Return. Uses the interactive demo's home and system folders
# (see tools/demo.sh); PELORIN_BUILD_DIR as there.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEMO_DELAY_MS=${DEMO_DELAY_MS:-300}
BUILD=${PELORIN_BUILD_DIR:-$(pwd)/build}

if [ "${1:-}" != "--headless" ] && [ -n "${DISPLAY:-}" ]; then
    exec tools/demo.sh "$@"
fi
for tool in xvfb-run import xdotool; do
    command -v "$tool" >/dev/null || { echo "far-demo: needs $tool (./run.sh installs it)" >&2; exit 1; }
done
SHOTS=$BUILD/far-demo
LOG=$BUILD/demo-home/Music/Pelorin4/Installer/log.txt
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
rm -f "$LOG" # its last line must come from this run's Connect
echo "Server answers $DEMO_DELAY_MS ms late; screenshots go to $SHOTS"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    shots=$1 log=$2 every=$3 wait_seconds=$4
    tools/demo.sh EMBED >"$shots/demo.out" 2>&1 &
    demo=$!
    n=0
    deadline=$((SECONDS + wait_seconds))
    until grep -qx "Connection tasks completed." "$log" 2>/dev/null; do
        if ! kill -0 "$demo" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            echo "far-demo: Connect did not finish; see $shots/demo.out and $log" >&2
            break
        fi
        for id in $(xdotool search --onlyvisible --class pelorin-manager 2>/dev/null); do
            [ "$(xdotool getwindowname "$id")" != "Pelorin Manager" ] &&
                xdotool windowfocus --sync "$id" key Return 2>/dev/null
        done
        import -window root "$shots/$(printf %03d "$n").png" 2>/dev/null && n=$((n + 1))
        sleep "$every"
    done
    sleep 1
    import -window root "$shots/connected.png" 2>/dev/null
    kill "$demo" 2>/dev/null
    wait "$demo" 2>/dev/null
    echo "$n screenshots during Connect, then $shots/connected.png"
' far-demo "$SHOTS" "$LOG" "${SHOT_SECONDS:-0.5}" "${FAR_WAIT_SECONDS:-120}"
