# shellcheck shell=bash
# Sourced by the benchmarks: runs a timed command in the script's own shell,
# never inside $(...), where bash clears set -e and a failed run would be
# timed as if it had worked. A failed command aborts the bench with its
# status, its command line and the end of what it printed.
#
#   timed_us VAR command...   VAR = wall-clock microseconds of one run
#   timed_ms VAR command...   the same in milliseconds
#   bench_fail MESSAGE...     prints the reason and ends the bench

bench_fail() {
    echo "bench aborted: $*" >&2
    exit 1
}

timed_us() {
    local var=$1
    shift
    local out status t0 t1
    out=$(mktemp "${TMPDIR:-/tmp}/timed-XXXXXX")
    t0=$EPOCHREALTIME
    "$@" >"$out" 2>&1 && status=0 || status=$?
    t1=$EPOCHREALTIME
    if [ "$status" -ne 0 ]; then
        echo "failed with status $status: $*" >&2
        tail -n 20 "$out" >&2
        rm -f "$out"
        bench_fail "a timed run failed"
    fi
    rm -f "$out"
    printf -v "$var" '%d' $((10#${t1/./} - 10#${t0/./}))
}

timed_ms() {
    local var=$1 us
    shift
    timed_us us "$@"
    printf -v "$var" '%d' $((us / 1000))
}
