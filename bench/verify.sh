#!/usr/bin/env bash
# "pelorin-cli verify" over about 1 GiB of installed files (SIZE_MB), warm page
# cache, beside "openssl dgst -sha256" over the same files, one after another.
# Both read every byte once and hash it with SHA-256; verify spreads the files
# over one thread per core. Prints the figures (median of RUNS); asserts nothing.
#
#   bench/verify.sh
#   SIZE_MB=256 FILES=2000 RUNS=3 bench/verify.sh
#
# The installation is made with the project's tools: "bxp pack" of a folder of
# random files, then "local-install" (bench/local_install.cpp), which unpacks
# the package and records it in the ledger and installer.ini as a run does.
# Needs a build (bxp, pelorin-cli, local-install in PELORIN_BUILD_DIR, default
# build), openssl, and about three times SIZE_MB of free space in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/timed.sh
. bench/timed.sh
BUILD=${PELORIN_BUILD_DIR:-build}
SIZE_MB=${SIZE_MB:-1024}
FILES=${FILES:-256}
RUNS=${RUNS:-3}

for tool in bxp pelorin-cli local-install; do
    [ -x "$BUILD/$tool" ] || { echo "no $BUILD/$tool; build it first (cmake --build $BUILD --target $tool)" >&2; exit 1; }
done
command -v openssl >/dev/null || { echo "needs openssl" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/verify-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

fail() {
    echo "verify bench: $*" >&2
    exit 1
}

echo "Creating $FILES files, ${SIZE_MB} MiB in all, in $WORK ..."
per_file_kb=$((SIZE_MB * 1024 / FILES))
for i in $(seq 1 "$FILES"); do
    dir="$WORK/in/Kits/group$((i % 16))"
    mkdir -p "$dir"
    head -c "${per_file_kb}K" /dev/urandom >"$dir/file$i.bin" || fail "cannot write $dir/file$i.bin"
done
"$BUILD/bxp" pack "$WORK/in" "$WORK/Bench.bxp4" >/dev/null || fail "bxp pack failed"
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR"
"$BUILD/local-install" "$HOME_DIR" "$WORK/Bench.bxp4" Bench 1 || fail "local-install failed"
rm -rf "$WORK/in" "$WORK/Bench.bxp4"
INSTALLED="$HOME_DIR/Music/Pelorin4/Kits"
mapfile -t PATHS < <(find "$INSTALLED" -type f | sort)
[ "${#PATHS[@]}" -eq "$FILES" ] || fail "installed ${#PATHS[@]} files, expected $FILES"

run_verify() {
    HOME="$HOME_DIR" PELORIN_MANAGER_CONF=/dev/null "$BUILD/pelorin-cli" verify >"$WORK/verify.out" 2>&1 ||
        { cat "$WORK/verify.out" >&2; return 1; }
}
run_openssl() {
    openssl dgst -sha256 "${PATHS[@]}" >"$WORK/openssl.out" 2>&1 || { cat "$WORK/openssl.out" >&2; return 1; }
}

# time_once NAME: seconds of one call of the function NAME into SECONDS_TAKEN.
SECONDS_TAKEN=0
time_once() {
    local us
    timed_us us "$1"
    SECONDS_TAKEN=$(echo "$us / 1000000" | bc -l)
}

command -v bc >/dev/null || fail "needs bc"
# Warm the page cache: every byte read once before anything is timed.
cat "${PATHS[@]}" >/dev/null || fail "cannot read the installed files"
run_verify || fail "the first verify failed: $(cat "$WORK/verify.out")"
grep -q "^Intact: $FILES files verified." "$WORK/verify.out" || fail "verify did not find the installation intact: $(cat "$WORK/verify.out")"

verify_times=()
openssl_times=()
for _ in $(seq 1 "$RUNS"); do
    time_once run_verify
    verify_times+=("$SECONDS_TAKEN")
    time_once run_openssl
    openssl_times+=("$SECONDS_TAKEN")
done
v=$(bench_median %.9f "${verify_times[@]}")
o=$(bench_median %.9f "${openssl_times[@]}")
mib=$((per_file_kb * FILES / 1024))
echo "Verified $FILES files, $mib MiB, warm page cache, $(nproc) cores, median of $RUNS:"
printf '  pelorin-cli verify      %7.3f s  %8.1f MiB/s\n' "$v" "$(echo "$mib / $v" | bc -l)"
printf '  openssl dgst -sha256    %7.3f s  %8.1f MiB/s  (one file after another)\n' "$o" "$(echo "$mib / $o" | bc -l)"
printf '  ratio openssl / verify  %7.2f\n' "$(echo "$o / $v" | bc -l)"
