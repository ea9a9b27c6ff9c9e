#!/usr/bin/env bash
# Entry point for newcomers and CI:
#   ./run.sh test   install what is missing, build, run every test
#   ./run.sh demo   install what is missing, build, start the manager on local demo servers
#   ./run.sh build  install what is missing and build only
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD="$ROOT/build"

# Debian 12 packages the build, the tests and the demo need.
PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qtkeychain-qt6-dev libgl-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libarchive-dev
  libsimpleini-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev
  dbus gnome-keyring xvfb xauth openssl curl imagemagick
)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
}

run_tests() {
  # GUI tests draw offscreen; the credential-store tests need a session bus
  # with an unlocked keyring, which tools/test-session.sh starts.
  export QT_QPA_PLATFORM=offscreen
  dbus-run-session -- "$ROOT/tools/test-session.sh" \
    ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" "$@"
}

case "${1:-}" in
  test)  shift; ensure_packages; build; run_tests "$@" ;;
  demo)  shift; ensure_packages; build; exec "$ROOT/tools/demo.sh" "$@" ;;
  build) ensure_packages; build ;;
  *) echo "usage: $0 test|demo|build" >&2; exit 2 ;;
esac
