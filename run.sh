#!/usr/bin/env bash
# Entry point for newcomers and CI:
#   ./run.sh test   install what is missing, build, run every test
#   ./run.sh demo   install what is missing, build, start the manager on local demo servers
#   ./run.sh build  install what is missing and build only
#   ./run.sh package  a release build made into the Debian packages in build/ (the manager's
#                     and the vendor tools'), checked by lintian
#   ./run.sh test --sanitize   the same tests under AddressSanitizer and UBSan (build-asan/)
#   ./run.sh test --tsan       the core and CLI tests under ThreadSanitizer (clang, build-tsan/)
#   ./run.sh fuzz [SECONDS]    build the fuzz targets (clang, build-fuzz/) and run each SECONDS (60)
#   ./run.sh window-check [DIR]  the window under Xvfb at 1024x768, scale 1.5: on screen,
#                              screenshots of its moments, its accessibility tree walked
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD="$ROOT/build"

# Debian 12 packages the build, the tests and the demo need.
PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qtkeychain-qt6-dev libgl-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libarchive-dev
  libcpp-httplib-dev
  libsqlite3-dev  # the installed-file ledger
  nlohmann-json3-dev  # pelorin-cli's --json events
  googletest libgtest-dev libgmock-dev
  dbus gnome-keyring xvfb xauth openssl curl imagemagick xdotool
  fonts-wine  # Wine's metric-compatible Tahoma: the layout's captions are measured in it
  pkexec      # the elevated step asks for the administrator's password through it
  locales     # de_DE's definition: the number-format tests compile a German locale from it
)
# What ./run.sh package uses besides: CPack's dpkg-shlibdeps and file, lintian,
# and the checkers of the desktop entry, the metainfo and the polkit action.
PACKAGE_TOOLS=(dpkg-dev file lintian desktop-file-utils appstream libxml2-utils)

# ensure_packages [MORE...]: PACKAGES and the named ones.
ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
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

# build [TARGET...]: everything, or only the named targets and what they need.
build() {
  local launcher=() targets=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" >/dev/null
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$BUILD" -j"$(nproc)" "${targets[@]}"
}

run_tests() {
  # GUI tests draw offscreen; the credential-store tests need a session bus
  # with an unlocked keyring, which tools/test-session.sh starts.
  export QT_QPA_PLATFORM=offscreen
  dbus-run-session -- "$ROOT/tools/test-session.sh" \
    ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" "$@"
}

# package: a stripped release build (its own folder, /usr prefix, Debian's
# hardening flags) made by CPack into two .debs, the manager's and the vendor
# tools', put into build/ and checked by lintian; a lintian error fails the
# command, and so does a complaint of the desktop entry's, the metainfo's or
# the polkit action's checker.
package() {
  local release="$ROOT/build-release" launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all  # bindnow too, beside the default relro
  cmake -S "$ROOT" -B "$release" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$release" -j"$(nproc)" \
    --target pelorin-manager pelorin-cli bxp pelorin-install-helper packaging-files
  rm -f "$release"/pelorin-manager_*.deb "$release"/pelorin-vendor-tools_*.deb
  (cd "$release" && cpack -G DEB >/dev/null)
  desktop-file-validate "$ROOT/packaging/com.brennox.PelorinManager.desktop"
  appstreamcli validate --no-net "$ROOT/packaging/com.brennox.PelorinManager.metainfo.xml"
  xmllint --noout "$release/packaging/com.brennox.pelorinmanager.policy"
  mkdir -p "$BUILD"
  local deb debs=()
  for deb in $(cd "$release" && ls pelorin-manager_*.deb pelorin-vendor-tools_*.deb); do
    cp "$release/$deb" "$BUILD/$deb"
    echo "Package: build/$deb"
    debs+=("$BUILD/$deb")
  done
  [ ${#debs[@]} -eq 2 ] || { echo "package: expected two packages" >&2; return 1; }
  lintian --fail-on error "${debs[@]}"
}

# The window check walks the accessibility tree with AT-SPI's Python bindings
# over AT-SPI's own bus; only that check installs them.
WINDOW_CHECK_PACKAGES=(python3-pyatspi at-spi2-core)

# The sanitizer and fuzz builds need clang's runtimes (libFuzzer, ASan, UBSan)
# and llvm-symbolizer for readable reports; only those modes install them.
SANITIZER_PACKAGES=(clang libclang-rt-14-dev llvm)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its
# own build folder so the ordinary build keeps its objects.
sanitize_tests() {
  ensure_packages "${SANITIZER_PACKAGES[@]}"
  BUILD="$ROOT/build-asan"
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$flags -O1" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$BUILD" -j"$(nproc)"
  export ASAN_OPTIONS="strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$ROOT/tools/lsan.supp:print_suppressions=0"
  run_tests "$@"
}

# The core and CLI tests (the ones whose code starts threads: the worker, the
# installation run, the HTTP client, the test servers, pelorin-cli) under
# ThreadSanitizer, built with clang in build-tsan/. Only those two test
# binaries and the programs cli_tests starts are built; the first data race
# ends the test that hit it. tools/tsan.supp holds proven false reports from
# libraries that are not instrumented, each with its reason.
tsan_tests() {
  ensure_packages "${SANITIZER_PACKAGES[@]}"
  BUILD="$ROOT/build-tsan"
  local flags="-fsanitize=thread -g -O1"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  # Set before the build: it runs instrumented tools too (the demo content's).
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tools/tsan.supp"
  # The random click sequences on the real manager are slow under the
  # sanitizer; fewer of them still cross every phase.
  export PELORIN_PHASE_SEQUENCES=${PELORIN_PHASE_SEQUENCES:-30}
  cmake --build "$BUILD" -j"$(nproc)" --target core_tests cli_tests
  run_tests -R '^(core|cli)\.' "$@"
}

# Fuzz targets: libFuzzer on every reader of outside input, built with clang
# in build-fuzz/. Each target runs SECONDS on a copy of its seed corpus; a
# crash leaves its input in build/fuzz-crashes/ and fails the run.
fuzz() {
  local seconds=${1:-60}
  ensure_packages "${SANITIZER_PACKAGES[@]}"
  local fbuild="$ROOT/build-fuzz" launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$fbuild" -G Ninja "${launcher[@]}" \
    -DPELORIN_FUZZ=ON >/dev/null
  cmake --build "$fbuild" -j"$(nproc)" --target fuzz-targets
  local crashes="$BUILD/fuzz-crashes" work="$fbuild/fuzz-work" failed=()
  mkdir -p "$crashes"
  export ASAN_OPTIONS="detect_leaks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  for target in $(cat "$fbuild/fuzz/targets.txt"); do
    # The repo's corpus is the read-only seed; what the run adds stays in build-fuzz.
    rm -rf "${work:?}/$target"
    mkdir -p "$work/$target"
    cp -r "$ROOT/fuzz/corpus/$target/." "$work/$target/" 2>/dev/null || true
    local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25
                -artifact_prefix="$crashes/$target-" -print_final_stats=1)
    [ -f "$ROOT/fuzz/dict/$target.dict" ] && args+=(-dict="$ROOT/fuzz/dict/$target.dict")
    echo "== $target: $seconds s"
    if ! "$fbuild/$target" "${args[@]}" "$work/$target" >"$fbuild/$target.log" 2>&1; then
      tail -n 40 "$fbuild/$target.log"
      failed+=("$target")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz targets that crashed: ${failed[*]} (inputs in $crashes)" >&2
    return 1
  fi
  echo "Every fuzz target ran $seconds s without a crash."
}

case "${1:-}" in
  test)  shift
         if [ "${1:-}" = --sanitize ]; then shift; sanitize_tests "$@"; exit; fi
         if [ "${1:-}" = --tsan ]; then shift; tsan_tests "$@"; exit; fi
         ensure_packages; build; run_tests "$@" ;;
  fuzz)  shift; fuzz "$@" ;;
  # The demo needs the manager, the dev server and the demo content, not the tests.
  demo)  shift; ensure_packages; build pelorin-manager pelorin-devserver demo-content
         exec "$ROOT/tools/demo.sh" "$@" ;;
  window-check) shift; ensure_packages "${WINDOW_CHECK_PACKAGES[@]}"
         build pelorin-manager pelorin-devserver demo-content
         exec "$ROOT/tools/scaled-window-check.sh" "$@" ;;
  build) ensure_packages; build ;;
  package) ensure_packages "${PACKAGE_TOOLS[@]}"; package ;;
  *) echo "usage: $0 test [--sanitize|--tsan]|fuzz [SECONDS]|demo|window-check [DIR]|build|package" >&2; exit 2 ;;
esac
