#!/usr/bin/env bash
# A whole "pelorin-cli install" of four packages against mirrors that sit far
# away behind a content network, played on loopback: nginx (TLS, a local CA
# handed to the manager through its CaFile setting) serves three mirrors, each
# giving one connection at most 4 MB/s (limit_rate 4m) and taking at most two
# connections at once (limit_conn 2, more get 503). Every package (16 MiB of
# random bytes, with its SHA256) is on all three mirrors; the account server
# is the dev server with mode 1. Prints the manager's wall time beside curl
# fetching the same four files one after another from one mirror, then the
# same on unthrottled mirrors, there also beside a run in mode 0 (one stream
# from one mirror, as before). Goals: at most 0.35 of curl's time on the
# throttled mirrors, no slower than curl on the open ones. Judges nothing;
# not part of the test suite (it may install nginx with apt).
#
#   bench/run-far.sh                  4 packages of 16 MiB, one run each
#   COUNT=8 SIZE_MB=32 RUNS=3 bench/run-far.sh
#   CONNECTIONS=1 bench/run-far.sh    one connection per mirror
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), openssl, curl and python3; nginx is installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
BUILD=${PELORIN_BUILD_DIR:-build}
COUNT=${COUNT:-4}
SIZE_MB=${SIZE_MB:-16}
RUNS=${RUNS:-1}
KEY=PL4D-7Q2K-9XH4-DEMO

for program in pelorin-devserver pelorin-cli bxp; do
    [ -x "$BUILD/$program" ] || { echo "no $BUILD/$program; build first" >&2; exit 1; }
done
[ -d "$BUILD/demo" ] || { echo "no $BUILD/demo; build first" >&2; exit 1; }
for tool in openssl curl python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
NGINX=$(command -v nginx || true)
[ -n "$NGINX" ] || [ ! -x /usr/sbin/nginx ] || NGINX=/usr/sbin/nginx
if [ -z "$NGINX" ]; then
    echo "installing nginx..." >&2
    SUDO=
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get install -y nginx-light >/dev/null 2>&1 || $SUDO apt-get install -y nginx >/dev/null
    NGINX=$(command -v nginx || echo /usr/sbin/nginx)
fi

STATE=$(mktemp -d "${TMPDIR:-/tmp}/run-far-bench-XXXXXX")
NGINX_PID=
cleanup() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    stop_devserver
    rm -rf "$STATE"
}
trap cleanup EXIT
# nginx's workers run as another user: they must reach the files.
chmod 755 "$STATE"

# A local CA and a certificate for 127.0.0.1, shared by nginx and the dev server.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=run-far CA" \
    -keyout "$STATE/ca.key" -out "$STATE/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$STATE/server.key" -out "$STATE/server.csr" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\n' >"$STATE/san.ext"
openssl x509 -req -in "$STATE/server.csr" -CA "$STATE/ca.pem" -CAkey "$STATE/ca.key" \
    -CAcreateserial -days 2 -extfile "$STATE/san.ext" -out "$STATE/server.pem" >/dev/null 2>&1
chmod 644 "$STATE/server.key"

# Free ports: three throttled mirrors, three open ones.
read -r -a PORTS <<<"$(python3 -c '
import socket
socks = [socket.socket() for _ in range(6)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))')"

# The packages.
FILES=$STATE/files
mkdir -p "$FILES"
MANIFEST="[General]
Version=1
"
for i in $(seq "$COUNT"); do
    mkdir -p "$STATE/src$i/Far$i"
    head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$STATE/src$i/Far$i/data.bin"
    sha=$("$BUILD/bxp" pack "$STATE/src$i" "$FILES/FAR$i.bxp4" | sed -n 's/^SHA256 \([0-9a-f]*\) .*/\1/p')
    rm -rf "$STATE/src$i"
    size_kb=$((($(stat -c %s "$FILES/FAR$i.bxp4") + 999) / 1000))
    MANIFEST+="[FAR$i]
Name=Far $i
Target=MAIN
Version=1
Size=$size_kb
SHA256=$sha
Location=0:FAR$i
Location1=1:FAR$i.bxp4
Location2=2:FAR$i.bxp4
"
done
chmod -R a+rX "$FILES"

# The account server's content: the demo's accounts and static files, one product.
CONTENT=$STATE/content
mkdir -p "$CONTENT/manifests"
for n in 0 1 2; do
    mkdir -p "$CONTENT/mirror$n"
    printf OK >"$CONTENT/mirror$n/server_status.txt"
done
cp -r "$BUILD/demo/static" "$BUILD/demo/accounts.ini" "$BUILD/demo/manager.ini" "$CONTENT/"
printf '[FAR]\nName=Far Library\nManifest=FAR\nStatus=OK\n' >"$CONTENT/catalog.ini"
printf '%s' "$MANIFEST" >"$CONTENT/manifests/FAR.ini"
locations() { # first port of three mirrors, server mode
    printf '[Locations]\n0=https://127.0.0.1:%s/\n1=https://127.0.0.1:%s/\n2=https://127.0.0.1:%s/\n[Priority]\nMode=%s\n' \
        "${PORTS[$1]}" "${PORTS[$1 + 1]}" "${PORTS[$1 + 2]}" "${2:-1}" >"$CONTENT/locations.ini"
}

# nginx: the first three ports throttled, the last three open.
mkdir -p "$STATE/nginx"
{
    echo "worker_processes 2; pid $STATE/nginx/nginx.pid; error_log $STATE/nginx/error.log;"
    echo "events { worker_connections 256; }"
    echo "http {"
    echo "  access_log off; sendfile on; keepalive_requests 10000;"
    echo "  client_body_temp_path $STATE/nginx/body; proxy_temp_path $STATE/nginx/proxy;"
    echo "  fastcgi_temp_path $STATE/nginx/fastcgi; uwsgi_temp_path $STATE/nginx/uwsgi;"
    echo "  scgi_temp_path $STATE/nginx/scgi;"
    echo "  limit_conn_zone \$server_port zone=mirror:1m; limit_conn_status 503;"
    echo "  ssl_certificate $STATE/server.pem; ssl_certificate_key $STATE/server.key;"
    for n in 0 1 2 3 4 5; do
        echo "  server { listen 127.0.0.1:${PORTS[$n]} ssl; root $FILES;"
        [ "$n" -lt 3 ] && echo "    limit_rate 4m; limit_conn mirror 2;"
        echo "  }"
    done
    echo "}"
} >"$STATE/nginx/nginx.conf"
"$NGINX" -p "$STATE/nginx" -c "$STATE/nginx/nginx.conf" -g 'daemon off;' 2>"$STATE/nginx/stderr.log" &
NGINX_PID=$!

locations 0
start_devserver "$CONTENT" "$STATE/state" "$STATE/devserver.log" \
    --cert "$STATE/server.pem" --key "$STATE/server.key" --ca "$STATE/ca.pem" \
    --system-root "$STATE/root"
# CONNECTIONS=N: the manager's ConnectionsPerHost (default: its own, 2).
[ -z "${CONNECTIONS:-}" ] || printf 'ConnectionsPerHost=%s\n' "$CONNECTIONS" >>"$CONF"
mkdir -p "$STATE/root/Applications" "$STATE/root/Library/Audio/Plug-Ins/VST" \
    "$STATE/root/Library/Audio/Plug-Ins/Components"
for _ in $(seq 50); do
    curl -sf --cacert "$STATE/ca.pem" -r 0-0 -o /dev/null "https://127.0.0.1:${PORTS[3]}/FAR1.bxp4" && break
    sleep 0.1
done

elapsed_ms() { # command...: wall-clock milliseconds of one run
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    local t1=$EPOCHREALTIME
    echo $(((${t1/./} - ${t0/./}) / 1000))
}
curl_all() { # port
    for i in $(seq "$COUNT"); do
        curl -sf --cacert "$STATE/ca.pem" -o /dev/null "https://127.0.0.1:$1/FAR$i.bxp4"
    done
}
manager_install() {
    rm -rf "$STATE/home"
    mkdir -p "$STATE/home"
    if ! HOME=$STATE/home PELORIN_MANAGER_CONF=$CONF PELORIN_CUSTOMER_KEY=$KEY \
        "$BUILD/pelorin-cli" install --accept-licence >"$STATE/cli.log" 2>&1; then
        cat "$STATE/cli.log" >&2
        echo "pelorin-cli install failed" >&2
        exit 1
    fi
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for mode in throttled open; do
    first=0
    [ "$mode" = open ] && first=3
    curl_ms=()
    cli_ms=()
    single_ms=()
    # Run by run, each way in turn: on a machine that others share, a change
    # of load then weighs on both sides alike.
    for _ in $(seq "$RUNS"); do
        locations "$first"
        curl_ms+=("$(elapsed_ms curl_all "${PORTS[$first]}")")
        cli_ms+=("$(elapsed_ms manager_install)")
        if [ "$mode" = open ]; then
            # Mode 0: the primary location alone, one stream, as every run fetched before.
            locations "$first" 0
            single_ms+=("$(elapsed_ms manager_install)")
        fi
    done
    c=$(printf '%s\n' "${curl_ms[@]}" | median)
    m=$(printf '%s\n' "${cli_ms[@]}" | median)
    goal="goal <= 0.35"
    [ "$mode" = open ] && goal="goal: no slower than a single stream"
    echo "$mode mirrors ($COUNT x $SIZE_MB MiB, $RUNS run(s), medians):"
    echo "  curl, one file after another from one mirror: $c ms"
    echo "  pelorin-cli install (download and install):   $m ms"
    echo "  ratio: $(ratio "$m" "$c") ($goal)"
    if [ "$mode" = open ]; then
        s=$(printf '%s\n' "${single_ms[@]}" | median)
        echo "  pelorin-cli install, mode 0 (one stream):      $s ms"
        echo "  several sources against one stream: $(ratio "$m" "$s")"
    fi
done
