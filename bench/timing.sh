# Timing for the bench scripts (sourced). A figure is only worth printing for
# a command that did its work: bash drops `set -e` inside `$(...)`, so a
# timing function that merely ran its command would time a failed run and
# hand back a number as if nothing had happened.
#
#   t=$(timed_us NAME COMMAND...)   wall-clock microseconds of one run of
#                                   COMMAND, its standard output dropped
#
# A COMMAND that fails ends the bench: NAME, its exit status and the end of
# what it wrote to standard error go to standard error, and timed_us exits
# with 1 (the subshell of `$(...)`, whose failed assignment then stops the
# calling script under `set -e`; call it in a plain assignment, not behind
# `local`, which would hide the status).

timed_us() { # name command...
    local name=$1 errors t0 t1 status=0
    shift
    errors=$(mktemp "${TMPDIR:-/tmp}/timed-XXXXXX")
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>"$errors" || status=$?
    t1=$EPOCHREALTIME
    if [ "$status" -ne 0 ]; then
        {
            echo "$name failed (exit status $status; $1 with $(($# - 1)) arguments), no figure"
            tail -n 20 "$errors"
        } >&2
        rm -f "$errors"
        exit 1
    fi
    rm -f "$errors"
    echo $((${t1//[.,]/} - ${t0//[.,]/}))
}
