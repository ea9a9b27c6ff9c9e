# Sourced by the benchmark scripts: starts the local vendor server and waits
# until it is ready.
#
#   start_devserver CONTENT STATE_DIR LOG    sets SERVER_PID and CONF
#   conf_value KEY                           a value of the settings file it wrote
#   stop_devserver                           for the caller's EXIT trap

SERVER_PID=

stop_devserver() {
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
}

start_devserver() {
    local content=$1 state=$2 log=$3
    CONF=$state/pelorin-manager.conf
    "$BUILD/pelorin-devserver" --content "$content" --state-dir "$state" --port 0 \
        >"$log" 2>&1 &
    SERVER_PID=$!
    # The server writes the settings file (by a rename) once every port is bound.
    for _ in $(seq 200); do
        [ -f "$CONF" ] && return 0
        kill -0 "$SERVER_PID" 2>/dev/null || { cat "$log" >&2; exit 1; }
        sleep 0.1
    done
    echo "the server wrote no settings file" >&2
    exit 1
}

conf_value() { sed -n "s/^$1=//p" "$CONF"; }
