#!/usr/bin/env bash
# Connect against a far server: the local vendor server answers every request
# DELAY_MS late (default 100, a server across an ocean) on a content set of 21
# offered products, each with its own manifest, so Connect builds all 21 rows.
#
# Each run times `pelorin-cli connect` (a fresh home folder each time) and one
# curl process fetching the same addresses one after another: login, the three
# mirror status files, locations, catalog, the 21 manifests. One curl process
# with every URL is the fair "one after another": it keeps its connections
# like the manager does, and pays no process start or TLS handshake per
# request as a loop of curls would.
#
# Both spans are read off the server's request log (one monotonic clock): from
# the arrival of the login request to the moment the answer of the last
# manifest request had gone out. Prints the median of each and the median of
# the per-run ratios manager / curl, beside the goal. Nothing is asserted.
#
# Twice: against the dev server itself (HTTP/1.1), and with nginx in front of
# its account server (HTTP/2 to the clients, kept HTTP/1.1 connections to the
# dev server; the mirrors' status files stay on the dev server), as a server
# behind a content network answers. Requests one after another give about
# 1.0. Connect asks in rounds: the login; the status files, locations and
# catalog together; then the 21 manifests, as many at once as the server
# takes: over HTTP/1.1 6 at a time (6 delays against 27, near 0.23), over
# HTTP/2 all on one connection (3 delays, near 0.12).
#
#   bench/connect-far.sh                  5 runs, 100 ms
#   RUNS=9 DELAY_MS=200 bench/connect-far.sh
#
# Needs a build (pelorin-devserver, pelorin-cli and the demo content in the
# build folder; PELORIN_BUILD_DIR, default build), curl and python3; nginx
# (with HTTP/2) is installed when missing.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=tools/mirrors.sh
. tools/mirrors.sh
# shellcheck source=bench/timed.sh
. bench/timed.sh
BUILD=${PELORIN_BUILD_DIR:-build}
RUNS=${RUNS:-5}
DELAY_MS=${DELAY_MS:-100}
PRODUCTS=21
GOAL=0.2

for program in pelorin-devserver pelorin-cli; do
    [ -x "$BUILD/$program" ] || { echo "no $BUILD/$program; build first" >&2; exit 1; }
done
[ -f "$BUILD/demo/.complete" ] || { echo "no demo content in $BUILD/demo; build first" >&2; exit 1; }
for tool in curl python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
mirrors_find_nginx

mirrors_state connect-far

# The content: the demo's account, settings, locations and static files, and
# a catalog of PRODUCTS products whose manifests hold three packages each
# (63 jobs, within the 201 slots of the job table).
make_content() { # folder
    local dir=$1 n id
    mkdir -p "$dir/manifests"
    cp "$BUILD/demo/"{accounts,manager,locations,downloads}.ini "$dir/"
    cp -r "$BUILD/demo/static" "$dir/"
    for n in 0 1 2; do
        mkdir -p "$dir/mirror$n"
        cp "$BUILD/demo/mirror$n/server_status.txt" "$dir/mirror$n/"
    done
    {
        echo "; $PRODUCTS products, each offered with a manifest of its own."
        for ((n = 1; n <= PRODUCTS; n++)); do
            printf '\n[FAR%02d]\nName=Far Product %d\nManifest=FAR%02d_MAC\nStatus=OK\n' "$n" "$n" "$n"
        done
    } >"$dir/catalog.ini"
    for ((n = 1; n <= PRODUCTS; n++)); do
        id=$(printf 'FAR%02d' "$n")
        {
            printf '; Manifest of Far Product %d (MID=%s_MAC).\n[General]\nVersion=%d\n' "$n" "$id" "$((100 + n))"
            printf '\n[%s_Sounds]\nName=%s Sounds\nTarget=MAIN\nIsSoundSet=1\nEditionID=%s\n' "$id" "$id" "$id"
            printf 'EditionName=Far Edition %d\nVersion=1\nSize=%d\n' "$n" "$((2048 * n))"
            printf 'Location=1:far/%s_Sounds\nLocation1=1:far/%s_Sounds.bxp4\nLocation2=2:far/%s_Sounds.bxp4\n' \
                "$id" "$id" "$id"
            printf '\n[%s_Presets]\nName=%s Presets\nTarget=MAIN\nVersion=2\nSize=64\n' "$id" "$id"
            printf 'Location=0:far/%s_Presets\n' "$id"
            printf '\n[%s_VST]\nName=%s VST (64-bit)\nTarget=MACVST\nVST64=1\nVersion=3\nSize=512\n' \
                "$id" "$id"
            printf 'Location=2:far/%s_VST\n' "$id"
        } >"$dir/manifests/${id}_MAC.ini"
    done
}

LOG=$STATE/devserver.log
make_content "$STATE/content"
mkdir -p "$STATE/root"
start_devserver "$STATE/content" "$STATE/server" "$LOG" --delay-ms "$DELAY_MS" \
    --system-root "$STATE/root"
CA=$(conf_value CaFile)
EID="$(conf_value EidPrefix)$DEMO_KEY"
DIRECT_CONF=$CONF

# The HTTP/2 front: nginx with the dev server's certificate, passing every
# request on to the account server.
FRONT_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
DIRECT_BASE=$(conf_value ServerBaseUrl)
DIRECT_AUTHORITY=${DIRECT_BASE#https://}
DIRECT_AUTHORITY=${DIRECT_AUTHORITY%/}
mkdir -p "$STATE/nginx"
cat >"$STATE/nginx/nginx.conf" <<NGINX
worker_processes 1; pid $STATE/nginx/nginx.pid; error_log $STATE/nginx/error.log;
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $STATE/nginx/body; proxy_temp_path $STATE/nginx/proxy;
  fastcgi_temp_path $STATE/nginx/fastcgi; uwsgi_temp_path $STATE/nginx/uwsgi;
  scgi_temp_path $STATE/nginx/scgi;
  # The dev server ends a kept connection after 2 s idle or 5 requests:
  # nginx lets it go first, so that no request meets a closing connection.
  upstream account {
    server $DIRECT_AUTHORITY; keepalive 64; keepalive_timeout 1s; keepalive_requests 4;
  }
  server {
    listen 127.0.0.1:$FRONT_PORT ssl http2;
    ssl_certificate $STATE/server/server.pem; ssl_certificate_key $STATE/server/server.key;
    location / {
      proxy_pass https://account; proxy_http_version 1.1; proxy_set_header Connection "";
      proxy_ssl_session_reuse on;
    }
  }
}
NGINX
"$NGINX" -p "$STATE/nginx" -c "$STATE/nginx/nginx.conf" -g 'daemon off;' 2>"$STATE/nginx/stderr.log" &
NGINX_PID=$!
FRONT_BASE=https://127.0.0.1:$FRONT_PORT/
FRONT_CONF=$STATE/front.conf
sed "s|^ServerBaseUrl=.*|ServerBaseUrl=$FRONT_BASE|" "$DIRECT_CONF" >"$FRONT_CONF"

# connect_urls BASE: sets URLS to the addresses of a Connect on that account
# server, in its order: login, mirrors 1, 2, 0, locations, catalog, manifests.
connect_urls() {
    local base=$1 n
    command_url() { printf '%spl4_main.php?COM=%s&EID=%s%s' "$base" "$1" "$EID" "${2:-}"; }
    URLS=("$(command_url 1)" "$(conf_value MirrorStatusUrl1)" "$(conf_value MirrorStatusUrl2)"
          "$(conf_value MirrorStatusUrl0)" "$(command_url 3)" "$(command_url 10)")
    for ((n = 1; n <= PRODUCTS; n++)); do
        URLS+=("$(command_url 11 "$(printf '&MID=FAR%02d_MAC' "$n")")")
    done
}
# Every address must answer (a refused key would make both sides fast), the
# front's over HTTP/2.
connect_urls "$DIRECT_BASE"
curl -sS --fail --fail-early --cacert "$CA" "${URLS[@]}" >/dev/null ||
    { echo "an address did not answer" >&2; exit 1; }
connect_urls "$FRONT_BASE"
for _ in $(seq 50); do
    curl -sf --cacert "$CA" -o /dev/null "${URLS[0]}" && break
    sleep 0.1
done
version=$(curl -sS --fail --cacert "$CA" -o /dev/null -w '%{http_version}' "${URLS[0]}") || {
    echo "nginx in front of the account server does not answer (log: $STATE/nginx/error.log)" >&2
    exit 1
}
[ "$version" = 2 ] || { echo "nginx in front answers over HTTP/$version, not HTTP/2" >&2; exit 1; }
curl -sS --fail --fail-early --cacert "$CA" "${URLS[@]}" >/dev/null ||
    { echo "an address did not answer through nginx" >&2; exit 1; }

# span FROM_LINE: "MS REQUESTS MANIFESTS" of the log lines after FROM_LINE:
# milliseconds from the login request's arrival to the end of the last
# manifest answer, the requests arriving in that span (the login included)
# and the manifest requests among them. Log fields: arrival, answered,
# listener, method, target.
span() {
    tail -n +"$(($1 + 1))" "$LOG" | awk '
        $5 ~ /[?&]COM=1(&|$)/ && login == "" { login = $1 }
        login != "" && $1 >= login { times[++n] = $1; manifest[n] = ($5 ~ /[?&]COM=11(&|$)/) }
        # Answered together, requests are logged in no particular order.
        $5 ~ /[?&]COM=11(&|$)/ && $2 > last { last = $2 }
        $5 ~ /[?&]COM=11(&|$)/ && $1 > lastArrival { lastArrival = $1 }
        END {
            if (login == "" || last == "") { print "0 0 0"; exit }
            for (i = 1; i <= n; i++) if (times[i] <= lastArrival) { requests++; manifests += manifest[i] }
            printf "%.1f %d %d\n", (last - login) * 1000, requests, manifests
        }'
}
log_lines() { wc -l <"$LOG"; }

run_manager() { # home folder
    env -u DBUS_SESSION_BUS_ADDRESS -u PELORIN_CUSTOMER_KEY -u DISPLAY -u WAYLAND_DISPLAY \
        HOME="$1" XDG_RUNTIME_DIR="$1/runtime" PELORIN_MANAGER_CONF="$MANAGER_CONF" \
        "$BUILD/pelorin-cli" connect --key "$DEMO_KEY" >"$STATE/cli.out" 2>"$STATE/cli.err" || {
        echo "pelorin-cli connect failed:" >&2
        cat "$STATE/cli.out" "$STATE/cli.err" >&2
        exit 1
    }
    # A manifest that did not come leaves a row that says so, and a Connect
    # that is quick for it.
    if grep -q 'Not checked' "$STATE/cli.out"; then
        echo "pelorin-cli connect did not get every manifest:" >&2
        cat "$STATE/cli.out" >&2
        exit 1
    fi
    local rows
    rows=$(grep -c '^Far Product' "$STATE/cli.out" || true)
    if [ "$rows" -ne "$PRODUCTS" ]; then
        echo "pelorin-cli connect showed $rows product rows, not $PRODUCTS:" >&2
        cat "$STATE/cli.out" >&2
        exit 1
    fi
}
run_curl() {
    # Stops at the first request without a 2xx answer, so that a failed
    # fetch is never timed.
    curl -sS --fail --fail-early --cacert "$CA" "${URLS[@]}" >/dev/null 2>"$STATE/curl.err" || {
        echo "curl failed (exit status $?):" >&2
        cat "$STATE/curl.err" >&2
        exit 1
    }
}

measure() { # name command...: runs it; sets SPAN_MS and REQUESTS
    local from manifests spanned
    from=$(log_lines)
    "${@:2}"
    # The server logs each request once its answer went out, a moment after
    # the client has it: wait (up to 5 s) for every manifest's line.
    for _ in $(seq 50); do
        sleep 0.1
        spanned=$(span "$from")
        read -r SPAN_MS REQUESTS manifests <<<"$spanned"
        [ "$manifests" -lt "$PRODUCTS" ] || break
    done
    if [ "$manifests" -ne "$PRODUCTS" ]; then
        echo "$1 made $manifests manifest requests, not $PRODUCTS:" >&2
        tail -n +"$((from + 1))" "$LOG" >&2
        exit 1
    fi
}

summary() { bench_spread "median %7.1f ms  (min %.1f, max %.1f)" "$@"; } # values...: median, min and max in ms

# compare TITLE CONF BASE: RUNS alternating runs of the manager and of curl
# against the account server at BASE (the manager's settings file CONF).
compare() {
    local title=$1 run home ratio manager_requests
    MANAGER_CONF=$2
    connect_urls "$3"
    local manager_ms=() curl_ms=()
    echo
    echo "$title"
    for ((run = 0; run < RUNS; run++)); do
        home=$(mktemp -d "$STATE/home-XXXXXX")
        mkdir -p "$home/runtime"
        chmod 700 "$home/runtime"
        measure manager run_manager "$home"
        manager_ms+=("$SPAN_MS")
        manager_requests=$REQUESTS
        measure curl run_curl
        curl_ms+=("$SPAN_MS")
        printf '  run %d: manager %7.1f ms (%d requests), curl %7.1f ms (%d requests)\n' \
            "$((run + 1))" "${manager_ms[run]}" "$manager_requests" "${curl_ms[run]}" "$REQUESTS"
    done
    printf '  manager (pelorin-cli connect): %s\n' "$(summary "${manager_ms[@]}")"
    printf '  curl, one after another:       %s\n' "$(summary "${curl_ms[@]}")"
    ratio=$(bench_pair_ratio %.4f "${manager_ms[*]}" "${curl_ms[*]}")
    printf '  ratio manager/curl:            median %.2f  (goal <= %s)\n' "$ratio" "$GOAL"
}

echo "Server answers every request $DELAY_MS ms late; $PRODUCTS products"
echo "Span: login request arrives .. answer of the last manifest request has gone out (server log)"
echo "curl: one process with all ${#URLS[@]} URLs, one after another" \
    "(at least ${#URLS[@]} x $DELAY_MS = $((${#URLS[@]} * DELAY_MS)) ms)"
echo "Runs: $RUNS of each, alternating"
compare "HTTP/1.1, the dev server itself:" "$DIRECT_CONF" "$DIRECT_BASE"
compare "HTTP/2, nginx in front of the account server:" "$FRONT_CONF" "$FRONT_BASE"
