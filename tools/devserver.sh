# shellcheck shell=bash
# Sourced by tools/demo.sh and the benchmark scripts in bench/: starts the
# local vendor server ($BUILD/pelorin-devserver) and waits until it is ready.
#
#   start_devserver CONTENT STATE_DIR LOG [SERVER_ARG...]
#                           starts it on free ports (a --port among the extra
#                           arguments wins) and sets SERVER_PID and CONF; exits
#                           the script, with the server's log, if it fails
#   conf_value KEY          a value of the settings file it wrote
#   stop_devserver          for the caller's EXIT trap
#
# DEMO_KEY is the customer key of the demo's account (demo/accounts.ini).

SERVER_PID=
# shellcheck disable=SC2034 # used by the scripts that source this one
DEMO_KEY=PL4D-7Q2K-9XH4-DEMO

stop_devserver() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=
    fi
}

start_devserver() {
    local content=$1 state=$2 log=$3
    shift 3
    CONF=$state/pelorin-manager.conf
    # The file's appearance is the sign of readiness: one left from an
    # earlier run must not count.
    rm -f "$CONF"
    "$BUILD/pelorin-devserver" --content "$content" --state-dir "$state" --port 0 "$@" \
        >"$log" 2>&1 &
    SERVER_PID=$!
    # The server writes the settings file (by a rename) once every port is bound.
    for _ in $(seq 200); do
        [ -f "$CONF" ] && return 0
        if ! kill -0 "$SERVER_PID" 2>/dev/null; then
            echo "the server did not start:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "the server wrote no settings file (log: $log)" >&2
    exit 1
}

conf_value() { sed -n "s/^$1=//p" "$CONF"; }
