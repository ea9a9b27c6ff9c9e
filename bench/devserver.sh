# Sourced by the benchmark scripts: starts the local vendor server and waits
# until it is ready.
#
#   start_devserver CONTENT STATE_DIR LOG    sets SERVER_PID and CONF
#   conf_value KEY                           a value of the settings file it wrote
#
# The caller's EXIT trap stops the server (kill "$SERVER_PID").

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
