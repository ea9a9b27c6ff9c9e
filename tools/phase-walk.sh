#!/usr/bin/env bash
# Drives the real manager window under xvfb-run with xdotool through a few
# click sequences against the local vendor server, and takes screenshots, so a
# person can check which state the window ends in.
#
#   tools/phase-walk.sh [SCENARIO...]     (default: all of them)
#
# Scenarios:
#   options-cancel            Connect (the options dialog comes first: tick "AI
#                             files only"), then Install Options, untick it, OK,
#                             and Cancel the Connect that follows
#   cancel-after-run          Connect, Start Installation (agree to the licence),
#                             let the run finish, Connect again and Cancel it
#   uninstall-during-licence  Connect, Start Installation, Uninstall while the
#                             licence is being fetched, then decline the licence
#   uninstall-during-licence-installed
#                             the same with an installation present: a first
#                             session installs, a second one (without
#                             LicenseAgreed) clicks Re-Install All and Start
#   clicks-while-busy         screenshots (and clicks) during the start-up checks
#                             and during the licence fetch
#   failed-manifest           the server answers 500 for one manifest; Connect
#
# Every scenario starts the server and the manager afresh, with a home, system
# and server folder of its own below $BUILD/walk/SCENARIO. Screenshots go to
# $BUILD/shots/SCENARIO-N.png, each with the log's tail beside it
# (SCENARIO-N.log.txt); SCENARIO-notes.txt says what each screenshot was taken
# after. The pointer, which a root-window screenshot leaves out, is laid over
# each screenshot (tools/cursor-image.py), and the notes name its shape.
#
# Environment: PELORIN_BUILD_DIR (default build: pelorin-manager,
# pelorin-devserver and the demo content), DEMO_DELAY_MS (the server answers
# every request this late, default 1500), DEMO_RATE_KBPS (download limit,
# default 512), WALK_WAIT_SECONDS (longest wait for one step, default 180),
# WALK_FAILED_MANIFEST (manifest the server fails in failed-manifest, default
# SQ5_MAC).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PELORIN_BUILD_DIR:-$ROOT/build}
SHOTS=$BUILD/shots
WALK=$BUILD/walk
WAIT=${WALK_WAIT_SECONDS:-180}
ALL="options-cancel cancel-after-run uninstall-during-licence uninstall-during-licence-installed"
ALL="$ALL clicks-while-busy failed-manifest"

# ---------------------------------------------------------------------------
# Inside xvfb-run: the clicks. HOME is the scenario's home.

LOG=$HOME/Music/Pelorin4/Installer/log.txt
MANAGER=
SCENARIO=
SHOT_NUMBER=0

note() { echo "$*" >>"$SHOTS/$SCENARIO-notes.txt"; echo "  $*"; }

# Waits until the log holds at least N lines matching the regex (default 1).
wait_log() {
    local regex=$1 n=${2:-1} count
    for _ in $(seq $((WAIT * 5))); do
        count=$(grep -cE "$regex" "$LOG" 2>/dev/null || true)
        [ "${count:-0}" -ge "$n" ] && return 0
        kill -0 "$MANAGER" 2>/dev/null || { note "the manager ended early"; return 1; }
        sleep 0.2
    done
    note "waited in vain for the log line /$regex/ (x$n)"
    return 1
}

main_window() { xdotool search --name "^Pelorin Manager$" 2>/dev/null | head -1; }

# Visible windows of the manager other than the main window (dialogs, prompts;
# not tool tips, which are lower than 60 pixels).
dialogs() {
    local main HEIGHT
    main=$(main_window)
    xdotool search --onlyvisible --class "pelorin-manager" 2>/dev/null |
        while read -r id; do
            [ "$id" = "$main" ] && continue
            HEIGHT=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
            [ "${HEIGHT:-0}" -ge 60 ] && echo "$id"
        done || true
}

# Waits for a dialog to show up and prints its id; nothing after the timeout.
wait_dialog() {
    local seconds=${1:-$WAIT} id
    for _ in $(seq $((seconds * 5))); do
        id=$(dialogs | head -1)
        if [ -n "$id" ]; then
            sleep 0.5 # let it paint
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# Position of a window's top-left corner on the screen: "X Y".
window_origin() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y"
}

# Clicks at x y inside a window (main window when no id is given).
click_in() {
    local x=$1 y=$2 id=${3:-$(main_window)} ox oy
    read -r ox oy < <(window_origin "$id")
    xdotool mousemove $((ox + x)) $((oy + y)) click 1
}

# The main window's buttons, by their centres.
button() {
    case $1 in
    connect) click_in 48 53 ;;
    start) click_in 156 53 ;;
    cancel) click_in 264 53 ;;
    uninstall) click_in 352 53 ;;
    options) click_in 452 53 ;;
    support) click_in 732 53 ;;
    *) echo "unknown button $1" >&2; return 1 ;;
    esac
    note "  clicked $1"
}

# Moves the pointer over a button without clicking it.
hover() {
    local id ox oy
    id=$(main_window)
    read -r ox oy < <(window_origin "$id")
    case $1 in
    connect) xdotool mousemove $((ox + 48)) $((oy + 53)) ;;
    start) xdotool mousemove $((ox + 156)) $((oy + 53)) ;;
    esac
}

# Screenshot N of the scenario, with the pointer laid over it and the log's tail.
shot() {
    SHOT_NUMBER=$((SHOT_NUMBER + 1))
    local base=$SHOTS/$SCENARIO-$SHOT_NUMBER cursor
    import -window root "$base.png"
    if cursor=$(python3 "$ROOT/tools/cursor-image.py" "$base.cursor.pam" 2>/dev/null); then
        read -r name _ _ left top <<<"$cursor"
        convert "$base.png" "$base.cursor.pam" -geometry "+$left+$top" -composite "$base.png"
        rm -f "$base.cursor.pam"
    else
        name="(unknown)"
    fi
    tail -n 30 "$LOG" >"$base.log.txt" 2>/dev/null || true
    local open
    open=$(dialogs | while read -r id; do
        echo -n "[$(xdotool getwindowname "$id" 2>/dev/null) $(xdotool getwindowgeometry "$id" |
            sed -n 's/.*Geometry: //p')] "
    done)
    note "$SCENARIO-$SHOT_NUMBER.png: $* (pointer: $name; other windows: ${open:-none})"
}

# The INFORMATION notice a new installation opens with: Return answers it.
dismiss_notice() {
    local id
    if id=$(wait_dialog "$WAIT"); then
        shot "the start-up notice"
        xdotool windowfocus --sync "$id" key Return
        note "  pressed Return on the notice"
    else
        note "no start-up notice came"
    fi
}

# Notes what the log says after the last "Connect cancelled." (nothing, when no
# run or other step followed it).
after_cancel() {
    local rest
    grep -qx "Connect cancelled\." "$LOG" || { note "LOG: no \"Connect cancelled.\" line"; return 0; }
    rest=$(sed -n '/^Connect cancelled\.$/h; /^Connect cancelled\.$/!H; ${x;p}' "$LOG" |
        tail -n +2 | grep -v '^$' || true)
    note "LOG after \"Connect cancelled.\": ${rest:-nothing}"
}

connect_and_wait() {
    local n
    n=$(($(grep -c "^Connection tasks completed\.$" "$LOG" 2>/dev/null || true) + 1))
    button connect
    wait_log "^Connection tasks completed\.$" "$n"
    sleep 1
}

scenario_options_cancel() {
    wait_log "^GUI Init Completed$"
    sleep 1
    button connect
    # No InstallAIOnly yet: Connect asks for the options first.
    local id
    id=$(wait_dialog 30) || { note "no options dialog"; return 1; }
    shot "Install Options dialog, as Connect opened it"
    click_in 120 89 "$id" # "Install AI files only without sound data"
    sleep 0.3
    shot "AI files only ticked"
    click_in 360 270 "$id" # OK
    note "  clicked OK"
    wait_log "^Connection tasks completed\.$"
    sleep 1
    shot "connected, AI files only"
    button options
    id=$(wait_dialog 30) || { note "no options dialog"; return 1; }
    click_in 120 89 "$id"
    sleep 0.3
    shot "Install Options: AI files only unticked"
    click_in 360 270 "$id"
    note "  clicked OK"
    sleep 0.8
    shot "the new Connect, before Cancel"
    button cancel
    sleep 0.3
    shot "just after Cancel"
    wait_log "^Connect cancelled\.$" || true
    sleep 4
    shot "after the cancelled Connect (expected: not connected, no run)"
    after_cancel
}

# Waits for the licence dialog and clicks its button at x (in the dialog).
answer_licence() {
    local id
    if id=$(wait_dialog 30); then
        shot "licence dialog"
        click_in "$1" 467 "$id"
        note "  clicked $2"
    else
        note "no licence dialog"
    fi
}

scenario_cancel_after_run() {
    wait_log "^GUI Init Completed$"
    sleep 1
    connect_and_wait
    shot "connected"
    button start
    answer_licence 624 "I Agree"
    local id
    sleep 1
    shot "run going on"
    wait_log "^Shell actions completed$" || true
    sleep 2
    shot "run over"
    while id=$(dialogs | head -1) && [ -n "$id" ]; do
        note "  a prompt is open after the run: pressing Return"
        xdotool windowfocus --sync "$id" key Return
        sleep 1
    done
    button connect
    sleep 0.8
    shot "second Connect going on"
    button cancel
    sleep 0.3
    shot "just after Cancel"
    wait_log "^Connect cancelled\.$" || true
    sleep 4
    after_cancel
    hover start
    sleep 0.3
    shot "after the cancelled Connect (expected: Start disabled, no bulk buttons, Connect enabled)"
}

# Start Installation, Uninstall while the licence is fetched, decline it.
uninstall_while_licence_fetched() {
    button start
    sleep 0.3
    button uninstall
    sleep 0.1
    shot "licence fetch, just after Uninstall (expected: nothing, Uninstall greyed, busy pointer)"
    answer_licence 158 "Cancel Installation"
    sleep 2
    shot "after declining (expected: connected rows again)"
    [ -z "$(dialogs)" ] || note "a window is still open after declining"
    local lines
    # (The scenario's folders hold the word in their names.)
    lines=$(grep -iE "uninstall" "$LOG" | grep -vF "/walk/" || true)
    note "LOG lines naming uninstall: ${lines:-none}"
}

scenario_uninstall_during_licence() {
    wait_log "^GUI Init Completed$"
    sleep 1
    connect_and_wait
    shot "connected"
    uninstall_while_licence_fetched
}

# As above, with an installation present (so Uninstall is usable once
# connected): a first session installs everything, a second one, without
# LicenseAgreed, re-installs all and clicks Uninstall during the licence fetch.
scenario_uninstall_during_licence_installed() {
    wait_log "^GUI Init Completed$"
    sleep 1
    connect_and_wait
    button start
    wait_log "^Shell actions completed$"
    sleep 2
    shot "first session: run over"
    restart_manager
    sed -i '/^LicenseAgreed=/d' "$HOME/Music/Pelorin4/Installer/installer.ini"
    note "  removed LicenseAgreed from installer.ini"
    start_manager
    # Each session starts a new log (the old one moves to logs/).
    wait_log "^State: Installation Present$"
    wait_log "^GUI Init Completed$"
    sleep 1
    connect_and_wait
    shot "second session: connected"
    click_in 672 80 # Re-Install All
    note "  clicked Re-Install All"
    sleep 0.5
    shot "after Re-Install All"
    uninstall_while_licence_fetched
}

scenario_clicks_while_busy() {
    local id
    id=$(main_window)
    for _ in $(seq 50); do
        [ -n "$id" ] && break
        sleep 0.1
        id=$(main_window)
    done
    sleep 0.3
    hover connect
    sleep 0.2
    shot "start-up checks, pointer on Connect"
    button connect
    button options
    sleep 0.3
    shot "start-up checks, after clicking Connect and Install Options"
    dismiss_notice
    wait_log "^GUI Init Completed$"
    sleep 1
    connect_and_wait
    shot "connected"
    button start
    sleep 0.2
    button connect
    button options
    sleep 0.1
    shot "licence fetch, after clicking Connect and Install Options"
    if id=$(wait_dialog 30); then
        shot "licence dialog (its pointer should be the arrow)"
        click_in 158 467 "$id"
        note "  clicked Cancel Installation"
    else
        note "no licence dialog"
    fi
    sleep 2
    shot "after declining"
}

scenario_failed_manifest() {
    wait_log "^GUI Init Completed$"
    sleep 1
    connect_and_wait
    shot "connected with one manifest failing"
    grep -E "^Manifest of .* could not be fetched" "$LOG" | sed 's/^/LOG: /' |
        while read -r line; do note "$line"; done
}

start_manager() {
    "$BUILD/pelorin-manager" &
    MANAGER=$!
    note "  started the manager (pid $MANAGER)"
}

# Ends the manager as closing its window would; it must be gone before the
# next session starts.
restart_manager() {
    xdotool windowclose "$(main_window)" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$MANAGER" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$MANAGER" 2>/dev/null; then
        note "  the manager did not end with its window: killed"
        kill "$MANAGER"
    fi
    wait "$MANAGER" 2>/dev/null || true
}

inside() {
    SCENARIO=$1
    rm -f "$SHOTS/$SCENARIO"-*
    start_manager
    trap 'kill "$MANAGER" 2>/dev/null || true; wait "$MANAGER" 2>/dev/null || true' EXIT
    local status=0
    case $SCENARIO in
    clicks-while-busy) scenario_clicks_while_busy || status=1 ;;
    *)
        # Every other scenario starts once the notice is answered.
        wait_log "^State: New Installation$" && dismiss_notice
        "scenario_${SCENARIO//-/_}" || status=1
        ;;
    esac
    if ! kill -0 "$MANAGER" 2>/dev/null; then
        note "the manager is no longer running"
        status=1
    fi
    return $status
}

if [ "${1:-}" = "--inside" ]; then
    inside "$2"
    exit
fi

# ---------------------------------------------------------------------------
# Outside: one server and one manager per scenario.

for program in pelorin-devserver pelorin-manager; do
    [ -x "$BUILD/$program" ] || { echo "phase-walk: $BUILD/$program is missing" >&2; exit 1; }
done
[ -f "$BUILD/demo/.complete" ] || { echo "phase-walk: no demo content in $BUILD/demo" >&2; exit 1; }
for tool in xvfb-run import convert xdotool python3 dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "phase-walk: $tool is missing" >&2; exit 1; }
done

# shellcheck source=tools/devserver.sh
. tools/devserver.sh
trap stop_devserver EXIT
trap 'exit 130' INT TERM
mkdir -p "$SHOTS"

# installer.ini of a fresh home; the scenario decides what is already chosen.
write_installer_ini() {
    local dir=$1/Music/Pelorin4/Installer
    shift
    mkdir -p "$dir"
    { echo "[General]"; echo "CID=$DEMO_KEY"; printf '%s\n' "$@"; } >"$dir/installer.ini"
}

overall=0
for scenario in ${*:-$ALL}; do
    case " $ALL " in *" $scenario "*) ;; *)
        echo "phase-walk: unknown scenario $scenario (one of: $ALL)" >&2
        exit 2
        ;;
    esac
    echo "== $scenario"
    dir=$WALK/$scenario
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/state" "$dir/root/Applications" \
        "$dir/root/Library/Audio/Plug-Ins/VST" "$dir/root/Library/Audio/Plug-Ins/Components" \
        "$dir/root/Library/Application Support/Avid/Audio/Plug-Ins"
    options=(InstallAIOnly=0 UsePL3=0 InstallBetas=0 InstallVST64=1)
    extra=()
    case $scenario in
    options-cancel) write_installer_ini "$dir/home" UsePL3=0 InstallBetas=0 InstallVST64=1 \
        LicenseAgreed=1 ;;
    uninstall-during-licence-installed)
        write_installer_ini "$dir/home" "${options[@]}" LicenseAgreed=1 ;;
    failed-manifest)
        write_installer_ini "$dir/home" "${options[@]}" LicenseAgreed=1
        extra=(--fail-manifest "${WALK_FAILED_MANIFEST:-SQ5_MAC}")
        ;;
    *) write_installer_ini "$dir/home" "${options[@]}" ;;
    esac
    start_devserver "$BUILD/demo" "$dir/state" "$dir/state/devserver.log" \
        --rate "${DEMO_RATE_KBPS:-512}" --delay-ms "${DEMO_DELAY_MS:-1500}" \
        --system-root "$dir/root" "${extra[@]}"
    env HOME="$dir/home" PELORIN_MANAGER_CONF="$CONF" PELORIN_BUILD_DIR="$BUILD" \
        WALK_WAIT_SECONDS="$WAIT" \
        dbus-run-session -- "$ROOT/tools/test-session.sh" \
        xvfb-run -a -s "-screen 0 1280x800x24" "$ROOT/tools/phase-walk.sh" --inside "$scenario" ||
        { echo "phase-walk: $scenario did not go through (see $SHOTS/$scenario-notes.txt)" >&2
          overall=1; }
    stop_devserver
done
exit $overall
