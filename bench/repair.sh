#!/usr/bin/env bash
# REPAIR of one damaged sample of 10 MiB in an installed package of about
# 1 GiB (SIZE_MB, in samples of SAMPLE_MB), with the cached package deleted,
# against three mirrors capped as in bench/run-far.sh (nginx, 4 MB/s a
# connection, two connections each). "pelorin-cli repair" with the ledger
# fetches the package's header and index and that sample's stream; the same
# repair without the ledger (the rows an installation made before the ledger
# lacks) downloads and installs the whole package, as every REPAIR did
# before. Prints the bytes fetched beside the sample's stream + index +
# 64 KiB and both times; judges nothing, not part of the test suite (it may
# install nginx with apt).
#
#   bench/repair.sh
#   SIZE_MB=256 RUNS=3 bench/repair.sh
#
# Needs a build (pelorin-devserver, pelorin-cli and bxp in PELORIN_BUILD_DIR,
# default build), openssl, curl and python3, and some three times SIZE_MB of
# free space in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/mirror-bench.sh
. bench/mirror-bench.sh
SIZE_MB=${SIZE_MB:-1024}
SAMPLE_MB=${SAMPLE_MB:-10}
RUNS=${RUNS:-1}
RATE=${RATE:-4m}

mirrors_state repair-bench
fail() {
    echo "repair bench: $*" >&2
    exit 1
}

mirrors_init "$STATE" 3

# The package: SIZE_MB of random samples, SAMPLE_MB each, one product "FAR".
NAME=REP
src=$STATE/src/$NAME
mkdir -p "$src/Samples"
for i in $(seq -w 1 $((SIZE_MB / SAMPLE_MB))); do
    head -c $((SAMPLE_MB * 1024 * 1024)) /dev/urandom >"$src/Samples/Sample $i.raw"
done
PACKAGE=$FILES/$NAME.bxp4
mirrors_add_package "$NAME" "$STATE/src"
rm -rf "$STATE/src"
package_bytes=$(stat -c %s "$PACKAGE")

# The sample to damage, the length of its stream and the bytes before the
# first entry (the header and the index), as the package's index says.
read -r victim stream index_bytes < <(python3 - "$PACKAGE" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    (n,) = struct.unpack("<i", f.read(4))
    lines = f.read(n).decode("utf-8").splitlines()
entries = [line.rsplit("~", 1) for line in lines]
name, size = entries[len(entries) // 2]
print(name.replace("\\", "/").replace(" ", "\x01"), size, 4 + n)
EOF
)
victim=${victim//$'\x01'/ }

mirrors_nginx "$RATE" "$RATE" "$RATE"
mirrors_locations 0
mirrors_start_server

HOME_DIR=$STATE/home
PRODUCT=$HOME_DIR/Music/Pelorin4
CACHE="$HOME_DIR/Library/Application Support/Pelorin4Install/cache"
LOG=$PRODUCT/Installer/log.txt
echo "Installing $NAME ($((package_bytes / 1048576)) MiB, $((SIZE_MB / SAMPLE_MB)) samples)..."
mirrors_install "$HOME_DIR" "$STATE/install.log" || { cat "$STATE/install.log" >&2; fail "install failed"; }
[ -f "$PRODUCT/$victim" ] || fail "no installed $victim"
good=$(sha256sum "$PRODUCT/$victim" | cut -d' ' -f1)

# damage: a few bytes of the sample changed, the cached package gone.
damage() {
    printf 'damaged' | dd of="$PRODUCT/$victim" bs=1 seek=4096 conv=notrunc status=none
    rm -f "$CACHE"/*.bxp4
}
repair_once() {
    HOME=$HOME_DIR PELORIN_MANAGER_CONF=$CONF PELORIN_CUSTOMER_KEY=$MIRRORS_KEY \
        "$BUILD/pelorin-cli" repair --accept-licence
}
repair_ms() { # VAR: the wall-clock milliseconds of one "pelorin-cli repair"
    timed_ms "$1" repair_once
    [ "$(sha256sum "$PRODUCT/$victim" | cut -d' ' -f1)" = "$good" ] || fail "the sample was not repaired"
}

ledger_ms=()
whole_ms=()
fetched=
# log.txt holds only the run that wrote it: each round reads its own lines.
for _ in $(seq "$RUNS"); do
    damage
    repair_ms t
    ledger_ms+=("$t")
    fetched=$(sed -n "s/.*Repaired \[$NAME\] over the network: \([0-9]*\) bytes fetched.*/\1/p" "$LOG" | tail -1)
    [ -n "$fetched" ] || fail "the repair did not fetch the entry alone (log: $(grep -F "[$NAME]" "$LOG" | tail -3))"
    # Today's REPAIR: without the ledger's rows the package comes whole.
    damage
    rm -f "$PRODUCT/Installer/ledger.sqlite"*
    repair_ms t
    whole_ms+=("$t")
    grep -q "Reinstalling \[$NAME\] whole: " "$LOG" || fail "the repair without the ledger was not a whole one"
    # The whole reinstall wrote a new ledger; the next round starts from it.
done
l=$(bench_median %d "${ledger_ms[@]}")
w=$(bench_median %d "${whole_ms[@]}")
budget=$((stream + index_bytes + 65536))
echo "REPAIR of one damaged $SAMPLE_MB MiB sample, cache deleted, 3 mirrors at $RATE/s a connection, median of $RUNS:"
echo "  bytes fetched (the ranges' bodies): $fetched"
echo "  its stream + index + 64 KiB:        $budget  (stream $stream, header and index $index_bytes)"
echo "  fetched / that:                     $(bench_ratio %.3f "$fetched" "$budget")  (goal <= 1)"
echo "  pelorin-cli repair with the ledger: $l ms"
echo "  the same without it (whole):        $w ms"
echo "  ratio:                              $(bench_ratio %.3f "$l" "$w")  (goal <= 0.05)"
