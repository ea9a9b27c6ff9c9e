# shellcheck shell=bash
# Sourced, from the repository's root, by the benches that stage loopback
# mirrors (tools/mirrors.sh): the dev server's and the mirrors' helpers, the
# timing of bench/timed.sh, and BUILD (PELORIN_BUILD_DIR, default build).
# shellcheck source=tools/devserver.sh
. tools/devserver.sh
# shellcheck source=tools/mirrors.sh
. tools/mirrors.sh
# shellcheck source=bench/timed.sh
. bench/timed.sh
BUILD=${PELORIN_BUILD_DIR:-build}
