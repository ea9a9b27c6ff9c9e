# shellcheck shell=bash
# Sourced by the benchmarks: runs a timed command in the script's own shell,
# never inside $(...), where bash clears set -e and a failed run would be
# timed as if it had worked. A failed command aborts the bench with its
# status, its command line and the end of what it printed.
#
#   timed_us VAR command...   VAR = wall-clock microseconds of one run
#   timed_ms VAR command...   the same in milliseconds
#   bench_fail MESSAGE...     prints the reason and ends the bench
#
# A timed function must return its own failure (cmd || return 1): it runs in
# an "&& ||" list, where bash's set -e does not act inside it.
#
# Figures, each printed with a printf FORMAT of the caller's ("%d", "%.2f"):
#   bench_median FORMAT VALUE...    the median (for an even count the mean of
#                                   the two middle values)
#   bench_spread FORMAT VALUE...    median, min and max, in that order
#   bench_ratio FORMAT A B          A / B
#   bench_pair_ratios "A..." "B..." A[i] / B[i], one a line
#   bench_pair_ratio FORMAT "A..." "B..."
#                                   the median of A[i] / B[i]

bench_fail() {
    echo "bench aborted: $*" >&2
    exit 1
}

# The locals carry a prefix: bash scopes them dynamically, so the timed
# command (a function of the caller's) would see a plain "out" as its own.
timed_us() {
    local _timed_var=$1
    shift
    local _timed_out _timed_status _timed_t0 _timed_t1
    _timed_out=$(mktemp "${TMPDIR:-/tmp}/timed-XXXXXX")
    _timed_t0=$EPOCHREALTIME
    "$@" >"$_timed_out" 2>&1 && _timed_status=0 || _timed_status=$?
    _timed_t1=$EPOCHREALTIME
    if [ "$_timed_status" -ne 0 ]; then
        echo "failed with status $_timed_status: $*" >&2
        tail -n 20 "$_timed_out" >&2
        rm -f "$_timed_out"
        bench_fail "a timed run failed"
    fi
    rm -f "$_timed_out"
    printf -v "$_timed_var" '%d' $((10#${_timed_t1/./} - 10#${_timed_t0/./}))
}

timed_ms() {
    local _timed_var_ms=$1 _timed_us
    shift
    timed_us _timed_us "$@"
    printf -v "$_timed_var_ms" '%d' $((_timed_us / 1000))
}

bench_spread() {
    local format=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v f="$format" '{ v[NR] = $1 }
        END { printf f, (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
}

bench_median() {
    bench_spread "$@"
}

bench_ratio() {
    awk -v f="$1" -v a="$2" -v b="$3" 'BEGIN { printf f, a / b }'
}

bench_pair_ratios() {
    local -a _bench_a _bench_b
    read -r -a _bench_a <<<"$1"
    read -r -a _bench_b <<<"$2"
    local i
    for ((i = 0; i < ${#_bench_a[@]}; i++)); do
        bench_ratio '%.6f\n' "${_bench_a[i]}" "${_bench_b[i]}"
    done
}

bench_pair_ratio() {
    local format=$1
    shift
    # shellcheck disable=SC2046 # one ratio a word
    bench_median "$format" $(bench_pair_ratios "$@")
}
