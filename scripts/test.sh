#!/usr/bin/env bash
# Builds and runs every test: a normal build, then one under AddressSanitizer
# and UndefinedBehaviorSanitizer, then a short run of every fuzz target.
# Usage: scripts/test.sh [normal|sanitize|fuzz]...
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++ googletest libgtest-dev libgmock-dev \
    libbenchmark-dev clang pkg-config libpango1.0-dev libcairo2-dev libpng-dev fonts-dejavu-core \
    fonts-wqy-microhei libxcb1-dev libxcb-randr0-dev libxcb-xtest0-dev xvfb \
    libglib2.0-dev dbus-daemon dpkg-dev file trayer xfce4-panel openbox mupdf \
    xdg-desktop-portal sway grim xwayland x11-xserver-utils

# Includes run from the programs down through the layer's sides, never up.
scripts/check-includes.sh
# Every unit of the layer has its tests, named after it or named by it.
scripts/check-unit-tests.sh

jobs=$(nproc)
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(normal sanitize fuzz)

for kind in "${kinds[@]}"; do
    if [ "$kind" = fuzz ]; then
        # Long runs are made by hand: scripts/fuzz.sh 600
        echo "== fuzz (${KESTRAND_FUZZ_SECONDS:-10} s a target) at ${SECONDS} s"
        # The sanitizer build has the targets already.
        KESTRAND_FUZZ_DIR=$PWD/build-sanitize scripts/fuzz.sh "${KESTRAND_FUZZ_SECONDS:-10}"
        continue
    fi
    case "$kind" in
        # Release, so that the benchmarks measure what users run.
        normal) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release -DKESTRAND_SANITIZE=OFF
                                  -DKESTRAND_BENCH=ON) ;;
        # Configured as scripts/fuzz.sh configures it, so the fuzz step
        # builds nothing again.
        sanitize) dir=build-sanitize
                  source scripts/lib/sanitizer_build.sh
                  flags=("${sanitizer_flags[@]}") ;;
        *) echo "unknown build kind: $kind" >&2; exit 2 ;;
    esac
    # ccache when this computer has it (a fresh CI clone may not); never
    # required. The sanitizer build's list says so itself.
    if [ "$kind" = normal ] && command -v ccache >/dev/null; then
        flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    echo "== $kind build ($dir) at ${SECONDS} s"
    # Warnings are errors here (and so in CI), not in a user's build.
    cmake -S . -B "$dir" -G Ninja -DKESTRAND_WERROR=ON "${flags[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    # Each test has its own time-out so a hang fails instead of stalling.
    # The font libraries keep process-long caches that LeakSanitizer would
    # report; tests/lsan.supp names only those libraries.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
        ctest --test-dir "$dir" --output-on-failure --timeout 180 -j "$jobs"
    echo "== $kind tests done at ${SECONDS} s"
    # The Debian package installed on this computer and purged again, alone
    # (it changes the system's package set), from the normal build only.
    if [ "$kind" = normal ]; then
        scripts/package-test.sh "$dir"
    fi
done
echo "== all done in ${SECONDS} s"
