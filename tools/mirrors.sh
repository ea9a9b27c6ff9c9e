# shellcheck shell=bash
# Sourced, after tools/devserver.sh, by the scripts that stage a whole
# multi-source "pelorin-cli install" on loopback (bench/run-far.sh,
# bench/run-memory.sh, tools/kill-run.sh): nginx (TLS, a local CA handed to
# the manager through its CaFile setting) serves the mirrors, the dev server is
# the account server, and one product "FAR" lists the packages, each on three
# mirrors with its SHA256. Needs BUILD set and a build of pelorin-devserver,
# pelorin-cli and bxp; openssl, curl and python3; nginx is installed when
# missing.
#
#   mirrors_apt_install PKG...  installs the first of the Debian packages
#                           that apt can install (sudo when not root); its
#                           status is apt's
#   mirrors_find_nginx      sets NGINX, installing nginx when missing
#   mirrors_state NAME      STATE: a new folder NAME-XXXXXX in TMPDIR, which
#                           the EXIT trap removes after mirrors_stop
#   mirrors_init STATE PORT_COUNT  checks the tools, finds nginx, makes the CA
#                           and the certificate for 127.0.0.1 and picks
#                           PORT_COUNT free ports into PORTS; sets FILES,
#                           CONTENT and MANIFEST
#   mirrors_package NAME SIZE_MB [SMALL_COUNT]
#                           packs SIZE_MB MiB of random bytes (and SMALL_COUNT
#                           files of 4 KiB) into FILES/NAME.bxp4 and adds it to
#                           the manifest, on the three mirrors; sets
#                           PACKAGE_SHA256; with MIRRORS_SUMS=1 also writes
#                           the digests of its files, as sha256sum -c reads
#                           them from the product folder, to STATE/NAME.files
#   mirrors_add_package NAME SRC_DIR [VERSION [TITLE]]
#                           packs the folder SRC_DIR (which holds what the
#                           product folder gets) into FILES/NAME.bxp4 and adds
#                           it to the manifest as VERSION (1) named TITLE
#                           (NAME), on the three mirrors; sets PACKAGE_SHA256
#                           and PACKAGE_ENTRY_SUMS (the digest of its entry
#                           sums), which the stanza names too with
#                           MIRRORS_ENTRY_SUMS=1
#   mirrors_nginx RATE...   starts nginx, one server per port: a RATE
#                           ("4m") throttles each connection and takes two
#                           connections at once (more get 503), "-" leaves the
#                           port open; sets NGINX_PID. With
#                           MIRRORS_ACCESS_LOG=1 every answer is logged to
#                           STATE/nginx/access.log: port, status, body bytes,
#                           Range header, path, the time it ended and how
#                           long it took (seconds)
#   mirrors_locations FIRST [MODE]
#                           the three mirrors from port index FIRST, server
#                           priority mode (default 1)
#   mirrors_start_server    writes the account server's content and starts it
#                           (start_devserver: sets CONF); waits for nginx
#   mirrors_install HOME LOG [CLI_ARG...]
#                           one "pelorin-cli install --accept-licence" with
#                           that home; its status is the command's
#   mirrors_stop            for the caller's EXIT trap (nginx, the server)
#
# MIRRORS_SPREAD=1 puts mirror N on host 127.0.0.(N % 3 + 1) instead of
# 127.0.0.1 (one certificate names all three): tools that cap their
# connections per host then see three servers, as with mirrors far away.

MIRRORS_KEY=$DEMO_KEY
NGINX_PID=

mirror_host() { # N: the address mirror N listens on
    if [ "${MIRRORS_SPREAD:-0}" = 1 ]; then
        echo "127.0.0.$(($1 % 3 + 1))"
    else
        echo 127.0.0.1
    fi
}

mirrors_apt_install() {
    local sudo='' package
    [ "$(id -u)" = 0 ] || sudo=sudo
    # Each but the last is tried quietly; the last one's errors are shown.
    for package in "${@:1:$#-1}"; do
        $sudo apt-get install -y "$package" >/dev/null 2>&1 && return 0
    done
    $sudo apt-get install -y "${!#}" >/dev/null
}

mirrors_find_nginx() {
    NGINX=$(command -v nginx || true)
    [ -n "$NGINX" ] || [ ! -x /usr/sbin/nginx ] || NGINX=/usr/sbin/nginx
    if [ -z "$NGINX" ]; then
        echo "installing nginx..." >&2
        mirrors_apt_install nginx-light nginx
        NGINX=$(command -v nginx || echo /usr/sbin/nginx)
    fi
}

mirrors_state() {
    STATE=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
    trap 'mirrors_stop; rm -rf "$STATE"' EXIT
}

mirrors_init() {
    MIRRORS_STATE=$1
    local count=$2
    for program in pelorin-devserver pelorin-cli bxp; do
        [ -x "$BUILD/$program" ] || { echo "no $BUILD/$program; build first" >&2; exit 1; }
    done
    [ -d "$BUILD/demo" ] || { echo "no $BUILD/demo; build first" >&2; exit 1; }
    for tool in openssl curl python3; do
        command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
    done
    mirrors_find_nginx
    # nginx's workers run as another user: they must reach the files.
    chmod 755 "$MIRRORS_STATE"

    local s=$MIRRORS_STATE
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=mirrors CA" \
        -keyout "$s/ca.key" -out "$s/ca.pem" >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$s/server.key" -out "$s/server.csr" >/dev/null 2>&1
    printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3\n' >"$s/san.ext"
    openssl x509 -req -in "$s/server.csr" -CA "$s/ca.pem" -CAkey "$s/ca.key" \
        -CAcreateserial -days 2 -extfile "$s/san.ext" -out "$s/server.pem" >/dev/null 2>&1
    chmod 644 "$s/server.key"

    read -r -a PORTS <<<"$(python3 -c '
import socket, sys
socks = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))' "$count")"

    FILES=$s/files
    CONTENT=$s/content
    mkdir -p "$FILES" "$CONTENT/manifests"
    MANIFEST="[General]
Version=1
"
}

mirrors_package() {
    local name=$1 size_mb=$2 small=${3:-0}
    local src=$MIRRORS_STATE/src-$name
    mkdir -p "$src/$name"
    head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$src/$name/data.bin"
    if [ "$small" -gt 0 ]; then
        mkdir -p "$src/$name/Presets"
        head -c $((small * 4096)) /dev/urandom |
            split -b 4096 -d -a 5 --additional-suffix=.pl4preset - "$src/$name/Presets/Preset "
    fi
    if [ "${MIRRORS_SUMS:-0}" = 1 ]; then
        (cd "$src" && find . -type f -exec sha256sum {} +) >"$MIRRORS_STATE/$name.files"
    fi
    mirrors_add_package "$name" "$src"
    rm -rf "$src"
}

mirrors_add_package() {
    local name=$1 src=$2 version=${3:-1} title=${4:-$1} packed
    packed=$("$BUILD/bxp" pack "$src" "$FILES/$name.bxp4") || { echo "bxp pack $src failed" >&2; exit 1; }
    PACKAGE_SHA256=$(sed -n 's/^SHA256 \([0-9a-f]*\) .*/\1/p' <<<"$packed")
    PACKAGE_ENTRY_SUMS=$(sed -n 's/^EntrySums \([0-9a-f]*\) .*/\1/p' <<<"$packed")
    [ -n "$PACKAGE_SHA256" ] || { echo "bxp pack named no SHA256 of $name" >&2; exit 1; }
    chmod a+r "$FILES/$name.bxp4" "$FILES/$name.bxp4.sums"
    local size_kb=$((($(stat -c %s "$FILES/$name.bxp4") + 999) / 1000))
    MANIFEST+="[$name]
Name=$title
Target=MAIN
Version=$version
Size=$size_kb
SHA256=$PACKAGE_SHA256
"
    [ "${MIRRORS_ENTRY_SUMS:-0}" = 0 ] || MANIFEST+="EntrySums=$PACKAGE_ENTRY_SUMS
"
    MANIFEST+="Location=0:$name
Location1=1:$name.bxp4
Location2=2:$name.bxp4
"
}

mirrors_nginx() {
    local s=$MIRRORS_STATE n=0
    mkdir -p "$s/nginx"
    {
        echo "worker_processes 2; pid $s/nginx/nginx.pid; error_log $s/nginx/error.log;"
        echo "events { worker_connections 256; }"
        echo "http {"
        if [ "${MIRRORS_ACCESS_LOG:-0}" = 1 ]; then
            echo "  log_format answers '\$server_port \$status \$body_bytes_sent \"\$http_range\" \$uri \$msec \$request_time';"
            echo "  access_log $s/nginx/access.log answers;"
        else
            echo "  access_log off;"
        fi
        echo "  sendfile on; keepalive_requests 10000;"
        echo "  client_body_temp_path $s/nginx/body; proxy_temp_path $s/nginx/proxy;"
        echo "  fastcgi_temp_path $s/nginx/fastcgi; uwsgi_temp_path $s/nginx/uwsgi;"
        echo "  scgi_temp_path $s/nginx/scgi;"
        echo "  limit_conn_zone \$server_port zone=mirror:1m; limit_conn_status 503;"
        echo "  ssl_certificate $s/server.pem; ssl_certificate_key $s/server.key;"
        for rate in "$@"; do
            echo "  server { listen $(mirror_host "$n"):${PORTS[$n]} ssl; root $FILES;"
            [ "$rate" = - ] || echo "    limit_rate $rate; limit_conn mirror 2;"
            echo "  }"
            n=$((n + 1))
        done
        echo "}"
    } >"$s/nginx/nginx.conf"
    "$NGINX" -p "$s/nginx" -c "$s/nginx/nginx.conf" -g 'daemon off;' 2>"$s/nginx/stderr.log" &
    NGINX_PID=$!
}

mirrors_locations() {
    local first=$1
    printf '[Locations]\n0=https://%s:%s/\n1=https://%s:%s/\n2=https://%s:%s/\n[Priority]\nMode=%s\n' \
        "$(mirror_host "$first")" "${PORTS[$first]}" \
        "$(mirror_host $((first + 1)))" "${PORTS[$first + 1]}" \
        "$(mirror_host $((first + 2)))" "${PORTS[$first + 2]}" "${2:-1}" \
        >"$CONTENT/locations.ini"
}

mirrors_start_server() {
    local s=$MIRRORS_STATE
    # The demo's accounts and static files, one product.
    for n in 0 1 2; do
        mkdir -p "$CONTENT/mirror$n"
        printf OK >"$CONTENT/mirror$n/server_status.txt"
    done
    cp -r "$BUILD/demo/static" "$BUILD/demo/accounts.ini" "$BUILD/demo/manager.ini" "$CONTENT/"
    printf '[FAR]\nName=Far Library\nManifest=FAR\nStatus=OK\n' >"$CONTENT/catalog.ini"
    printf '%s' "$MANIFEST" >"$CONTENT/manifests/FAR.ini"
    [ -f "$CONTENT/locations.ini" ] || mirrors_locations 0
    start_devserver "$CONTENT" "$s/state" "$s/devserver.log" \
        --cert "$s/server.pem" --key "$s/server.key" --ca "$s/ca.pem" \
        --system-root "$s/root"
    mkdir -p "$s/root/Applications" "$s/root/Library/Audio/Plug-Ins/VST" \
        "$s/root/Library/Audio/Plug-Ins/Components"
    local packages=("$FILES"/*.bxp4)
    local first=${packages[0]##*/}
    for _ in $(seq 50); do
        curl -sf --cacert "$s/ca.pem" -r 0-0 -o /dev/null "https://127.0.0.1:${PORTS[0]}/$first" && return 0
        sleep 0.1
    done
    echo "nginx does not answer (log: $s/nginx/error.log)" >&2
    exit 1
}

mirrors_install() {
    local home=$1 log=$2
    shift 2
    mkdir -p "$home"
    HOME=$home PELORIN_MANAGER_CONF=$CONF PELORIN_CUSTOMER_KEY=$MIRRORS_KEY \
        "$@" "$BUILD/pelorin-cli" install --accept-licence >"$log" 2>&1
}

mirrors_stop() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=
    fi
    stop_devserver
}
